; FAKESHAR.COM, for the DOS tests under DOSBox, whose DOS has no SHARE: a
; stand-in that stays resident and
;   - answers SHARE's installation check (INT 2Fh AX=1000h) as installed;
;   - grants every record lock and unlock (INT 21h AH=5Ch) but those of one
;     byte range, which it refuses (lock violation) until a given BIOS tick,
;     in every file or, with /N, only in the file last opened by a name;
;     with /P, from a step of the run that VARSEAMS.EXE tells (INT 2Fh
;     AX=10FBh, BL: tests/dos/seams.cpp), for the ticks from then;
;   - refuses every open (INT 21h AH=3Dh) of one file name (sharing
;     violation) until a given tick, or with /K only so many times;
;   - may make the BIOS tick run faster, so that a minute of a program's
;     attempts passes in seconds;
;   - may refuse those opens as FreeDOS's SHARE does a file held deny-write
;     (access denied, whose extended error, INT 21h AH=59h, is of the class
;     "locked"), say that DOS is of another maker (INT 21h AX=3000h: BH),
;     and say that drive B: is another name for the one floppy drive, A:
;     (IOCTL 440Eh), or that it is not ready as FreeDOS tells it: an open
;     of a path on B: calls INT 24h for a drive not ready and then, with
;     "fail", answers "path not found" (FreeDOS's truename after a media
;     check that failed);
;   - may press Ctrl-C (INT 23h, as DOS calls it) during the first rename;
;   - may say (/W) that every open file is remote (IOCTL 4400h: bit 15),
;     as a network redirector says of the files it serves;
;   - may refuse (/H), as SHARE does, to rename or remove a file while any
;     handle has it open (sharing violation), by its name without folder;
;   - counts what it refused, keeps the first LOG_SIZE lock requests (the
;     range and whether it was refused), and notes the largest free block
;     of conventional memory when it went resident and at the first
;     installation check, when a program that asks it is running; or, with
;     /S, leaves SHARE's check to DOS (FreeDOS's kernel makes it itself, and
;     then calls a SHARE of its own kind) and notes that block at the first
;     step that VARSEAMS.EXE tells (INT 2Fh AX=10FBh, tests/dos/seams.cpp).
;
;   FAKESHAR [/L start length ticks [/N name] [/P step]] [/O name ticks [/A] [/K times]]
;            [/F times] [/D oem] [/B] [/R] [/C] [/S] [/H] [/W]
;   FAKESHAR /Q     prints of the one installed
;                     refused N
;                     free before B bytes, during D bytes
;                   and a line for each lock request kept, "L start length"
;                   for a granted one and "H start length" for a refused one
;
; Ticks are the BIOS's (18.2 a second, or "times" as many with /F), counted
; from the installation.

        cpu     386
        bits    16
        org     100h

%include "tsr.inc"

QUERY           equ 10FEh
PHASE_CALL      equ 10FBh       ; as tests/dos/seams.cpp makes it
SIGNATURE       equ 0FA5Eh
LOG_SIZE        equ 64
HANDLES         equ 20              ; a program's own, as DOS gives it
NAME_SIZE       equ 13

start:
        jmp     install

; ---------------------------------------------------------------------------
; The resident part

old_21          dd 0
old_2f          dd 0
old_08          dd 0
held_start      dd 0
held_end        dd 0
held_until      dd 0            ; 0: no range held
held_ticks      dd 0            ; /L's ticks, for /P
held_at_step    db 0FFh         ; /P: the step the range is held from; FFh: none
held_in_name    times 13 db 0   ; empty: the range is held in every file
held_handle     dw 0FFFFh       ; the handle of the last open of that name
open_name       times 13 db 0
open_until      dd 0            ; 0: no name held
open_times      dw 0            ; /K: the refusals left; 0: as many as come
faster          dw 1
denied          db 0            ; /A: opens refused with access denied
denied_last     db 0            ; the call before was refused so
oem             dw 0FFFFh       ; /D: the OEM number told; FFFFh: DOS's own
one_floppy      db 0            ; /B
b_not_ready     db 0            ; /R
files_remote    db 0            ; /W
no_share        db 0            ; /S
break_at_rename db 0            ; /C, until the first rename
open_kept       db 0            ; /H: the names of open handles kept
open_names      times HANDLES * NAME_SIZE db 0
refused         dw 0
free_before     dw 0            ; paragraphs, when resident
free_during     dw 0            ; paragraphs; 0 until first asked
asked           db 0
logged          dw 0
just_logged     db 0            ; the request being answered was kept
log             times LOG_SIZE * 9 db 0 ; start, length, refused

; The BIOS tick, 0040:006C.
tick:
        push    es
        push    word 40h
        pop     es
        mov     eax, [es:6Ch]
        pop     es
        ret

; CF set on return to the caller, with AX the error.
fail_call:
        push    bp
        mov     bp, sp
        or      word [bp + 6], 1
        pop     bp
        iret

succeed_call:
        push    bp
        mov     bp, sp
        and     word [bp + 6], 0FFFEh
        pop     bp
        iret

on_21:
        cmp     ah, 59h
        je      .extended_error
        mov     byte [cs:denied_last], 0
        cmp     ah, 5Ch
        je      .lock
        cmp     ah, 3Dh
        je      .open
        cmp     ax, 3000h
        je      .version
        cmp     ax, 440Eh
        je      .drive_map
        cmp     ax, 4400h
        je      .device_information
        cmp     ah, 56h
        je      .rename
        cmp     ah, 41h
        je      .remove
.chain:
        cmp     byte [cs:open_kept], 0
        je      .pass
        cmp     ah, 3Dh
        je      .keep_open
        cmp     ah, 3Ch
        je      .keep_open
        cmp     ah, 5Bh
        je      .keep_open
        cmp     ah, 6Ch
        je      .keep_extended_open
        cmp     ah, 3Eh
        jne     .pass
        call    forget_open
.pass:
        jmp     far [cs:old_21]
.keep_open:
        pushf
        call    far [cs:old_21]
        jc      .open_failed
        call    keep_open
        jmp     succeed_call
.keep_extended_open:                    ; its name at DS:SI
        pushf
        call    far [cs:old_21]
        jc      .open_failed
        push    dx
        mov     dx, si
        call    keep_open
        pop     dx
        jmp     succeed_call
.extended_error:
        cmp     byte [cs:denied_last], 0
        je      .chain
        mov     ax, 05h                 ; access denied
        mov     bx, 0A03h               ; class: locked; action: retry after a while
        mov     ch, 02h                 ; locus: block device
        iret
.version:
        cmp     word [cs:oem], 0FFFFh
        je      .chain
        pushf
        call    far [cs:old_21]
        mov     bh, [cs:oem]
        iret
.remove:
        call    refuse_if_open
        jc      .refuse_open_file
        jmp     .chain
.refuse_open_file:
        inc     word [cs:refused]
        jmp     fail_call
.rename:
        call    refuse_if_open
        jc      .refuse_open_file
        cmp     byte [cs:break_at_rename], 0
        je      .chain
        mov     byte [cs:break_at_rename], 0
        int     23h
        jmp     .chain
.drive_map:
        cmp     byte [cs:one_floppy], 0
        je      .chain
        cmp     bl, 2                   ; B:, which is A: just now
        jne     .chain
        mov     ax, 1
        jmp     succeed_call
.device_information:
        cmp     byte [cs:files_remote], 0
        je      .chain
        pushf
        call    far [cs:old_21]
        jc      .information_failed
        test    dl, 80h                 ; a device: as it is
        jnz     .information_told
        or      dh, 80h
.information_told:
        jmp     succeed_call
.information_failed:
        jmp     fail_call
.lock:
        cmp     al, 0
        jne     .granted                ; unlocks
        push    eax
        push    ebx
        call    note_lock
        call    tick
        cmp     dword [cs:held_until], 0
        je      .free
        cmp     eax, [cs:held_until]
        jae     .free
        cmp     byte [cs:held_in_name], 0
        je      .any_file
        cmp     bx, [cs:held_handle]
        jne     .free
.any_file:
        ; [CX:DX, CX:DX + SI:DI) against the held range
        mov     ax, cx
        shl     eax, 16
        mov     ax, dx                  ; start
        cmp     eax, [cs:held_end]
        jae     .free
        mov     bx, si
        shl     ebx, 16
        mov     bx, di
        add     ebx, eax                ; end
        cmp     ebx, [cs:held_start]
        jbe     .free
        pop     ebx
        pop     eax
        inc     word [cs:refused]
        call    note_refusal
        mov     ax, 21h                 ; lock violation
        jmp     fail_call
.free:
        pop     ebx
        pop     eax
.granted:
        xor     ax, ax
        jmp     succeed_call
.open:
        cmp     byte [cs:b_not_ready], 0
        je      .ready
        push    ax
        push    si
        mov     si, dx
        mov     ax, [si]
        pop     si
        and     al, 0DFh
        cmp     ax, ':' * 256 + 'B'
        pop     ax
        je      .not_ready
.ready:
        cmp     dword [cs:open_until], 0
        je      .not_refused
        push    eax
        call    tick
        cmp     eax, [cs:open_until]
        pop     eax
        jae     .not_refused
        push    bx
        mov     bx, open_name
        call    names_match
        pop     bx
        jne     .not_refused
        inc     word [cs:refused]
        cmp     word [cs:open_times], 0
        je      .refuse_this
        dec     word [cs:open_times]
        jnz     .refuse_this
        mov     dword [cs:open_until], 0 ; the last: the name is let go
.refuse_this:
        mov     ax, 20h                 ; sharing violation
        cmp     byte [cs:denied], 0
        je      .refuse_open
        mov     byte [cs:denied_last], 1
        mov     ax, 05h                 ; access denied
.refuse_open:
        jmp     fail_call
.not_refused:
        cmp     byte [cs:held_in_name], 0
        je      .chain
        push    bx
        mov     bx, held_in_name
        call    names_match
        pop     bx
        jne     .chain
        pushf                           ; the open of the file the range is held in
        call    far [cs:old_21]
        jc      .open_failed
        mov     [cs:held_handle], ax
        call    keep_open
        jmp     succeed_call
.open_failed:
        jmp     fail_call

.not_ready:
        push    bx
        push    di
        push    si
        push    bp
        mov     ax, 1801h               ; a read of drive B:, retry and fail allowed
        mov     di, 02h                 ; drive not ready
        mov     bp, cs                  ; a device header: none in this stand-in
        xor     si, si
        int     24h
        pop     bp
        pop     si
        pop     di
        pop     bx
        mov     ax, 03h                 ; path not found, whatever INT 24h answered
        jmp     fail_call

; The name at DS:DX (from its last \ or :, in upper case) kept for the
; handle AX that was just opened on it.
keep_open:
        cmp     ax, HANDLES
        jae     .done
        push    ax
        push    cx
        push    dx
        push    si
        push    di
        push    es
        push    cs
        pop     es
        mov     di, ax
        imul    di, di, NAME_SIZE
        add     di, open_names
        call    base_name
        mov     cx, NAME_SIZE - 1
.letter:
        lodsb
        test    al, al
        jz      .named
        call    upper_case
        stosb
        loop    .letter
.named:
        mov     byte [es:di], 0
        pop     es
        pop     di
        pop     si
        pop     dx
        pop     cx
        pop     ax
.done:
        ret

; The handle BX closed: its name forgotten.
forget_open:
        cmp     bx, HANDLES
        jae     .done
        push    bx
        imul    bx, bx, NAME_SIZE
        mov     byte [cs:open_names + bx], 0
        pop     bx
.done:
        ret

; CF set, with AX a sharing violation, when the file named at DS:DX is
; open (by its name without folder).
refuse_if_open:
        cmp     byte [cs:open_kept], 0
        je      .free
        push    bx
        push    cx
        mov     bx, open_names
        mov     cx, HANDLES
.handle:
        cmp     byte [cs:bx], 0
        je      .next
        call    names_match
        je      .open
.next:
        add     bx, NAME_SIZE
        loop    .handle
        pop     cx
        pop     bx
.free:
        clc
        ret
.open:
        pop     cx
        pop     bx
        mov     ax, 20h                 ; sharing violation
        stc
        ret

; The request CX:DX, SI:DI in the log, while it has room.
note_lock:
        push    bx
        mov     byte [cs:just_logged], 0
        mov     bx, [cs:logged]
        cmp     bx, LOG_SIZE
        jae     .full
        mov     byte [cs:just_logged], 1
        imul    bx, bx, 9
        mov     [cs:log + bx], dx
        mov     [cs:log + bx + 2], cx
        mov     [cs:log + bx + 4], di
        mov     [cs:log + bx + 6], si
        mov     byte [cs:log + bx + 8], 0
        inc     word [cs:logged]
.full:
        pop     bx
        ret

; The last request logged was refused.
note_refusal:
        cmp     byte [cs:just_logged], 0
        je      .not_kept
        push    bx
        mov     bx, [cs:logged]
        dec     bx
        imul    bx, bx, 9
        mov     byte [cs:log + bx + 8], 1
        pop     bx
.not_kept:
        ret

; AL in upper case, for a letter a to z.
upper_case:
        cmp     al, 'a'
        jb      .done
        cmp     al, 'z'
        ja      .done
        sub     al, 20h
.done:
        ret

; SI at the name of the path at DS:DX, after its last \ or :.
base_name:
        push    ax
        push    di
        mov     si, dx
        mov     di, dx
.find:
        lodsb
        test    al, al
        jz      .found
        cmp     al, '\'
        je      .after
        cmp     al, ':'
        jne     .find
.after:
        mov     di, si
        jmp     .find
.found:
        mov     si, di
        pop     di
        pop     ax
        ret

; ZF set when the name at DS:DX, from its last \ or :, is the one at CS:BX
; (letters compared in upper case).
names_match:
        push    si
        push    di
        push    ax
        call    base_name
        mov     di, bx
.compare:
        lodsb
        call    upper_case
        cmp     al, [cs:di]
        jne     .done
        inc     di
        test    al, al
        jnz     .compare
.done:
        pop     ax
        pop     di
        pop     si
        ret

on_2f:
        cmp     ax, 1000h
        je      .share
        cmp     ax, PHASE_CALL
        je      .step
        cmp     ax, QUERY
        je      .query
.chain:
        jmp     far [cs:old_2f]
.share:
        cmp     byte [cs:no_share], 0
        jne     .chain
        call    note_free_during
        mov     al, 0FFh
        iret
.step:
        cmp     bl, [cs:held_at_step]
        jne     .told
        push    eax
        call    tick
        add     eax, [cs:held_ticks]
        mov     [cs:held_until], eax
        pop     eax
.told:
        cmp     byte [cs:no_share], 0
        je      .chain
        call    note_free_during
        jmp     .chain
.query:                                 ; ES:DI: where this resident part is
        answer_query
        xor     di, di
        iret

; The largest free block of conventional memory, the first time asked.
note_free_during:
        cmp     byte [cs:asked], 0
        jne     .noted
        mov     byte [cs:asked], 1
        push    ax
        push    bx
        mov     bx, 0FFFFh
        mov     ah, 48h
        int     21h
        mov     [cs:free_during], bx
        pop     bx
        pop     ax
.noted:
        ret

on_08:
        pushf
        call    far [cs:old_08]
        push    es
        push    ax
        push    word 40h
        pop     es
        mov     ax, [cs:faster]
        dec     ax
        add     [es:6Ch], ax
        adc     word [es:6Eh], 0
        pop     ax
        pop     es
        iret

resident_end:

; ---------------------------------------------------------------------------
; The installation

install:
        take_query_option
        call    tick
        mov     [now], eax
.option:
        call    skip_blanks
        lodsb
        cmp     al, '/'
        jne     .installing
        lodsb
        and     al, 0DFh
        cmp     al, 'L'
        je      .range
        cmp     al, 'O'
        je      .name
        cmp     al, 'N'
        je      .held_in
        cmp     al, 'F'
        je      .faster
        cmp     al, 'A'
        je      .access_denied
        cmp     al, 'K'
        je      .times
        cmp     al, 'D'
        je      .oem
        cmp     al, 'B'
        je      .one_floppy
        cmp     al, 'C'
        je      .break_at_rename
        cmp     al, 'R'
        je      .b_not_ready
        cmp     al, 'S'
        je      .no_share
        cmp     al, 'H'
        je      .open_files_kept
        cmp     al, 'P'
        je      .from_step
        cmp     al, 'W'
        je      .files_remote
        jmp     usage
.range:
        call    number
        mov     [held_start], eax
        call    number
        add     eax, [held_start]
        mov     [held_end], eax
        call    number
        mov     [held_ticks], eax
        add     eax, [now]
        mov     [held_until], eax
        jmp     .option
.from_step:
        call    number
        mov     [held_at_step], al
        jmp     .option
.held_in:
        mov     di, held_in_name
        call    read_name
        jmp     .option
.name:
        mov     di, open_name
        call    read_name
        call    number
        add     eax, [now]
        mov     [open_until], eax
        jmp     .option
.faster:
        call    number
        mov     [faster], ax
        jmp     .option
.access_denied:
        mov     byte [denied], 1
        jmp     .option
.times:
        call    number
        mov     [open_times], ax
        jmp     .option
.oem:
        call    number
        mov     [oem], ax
        jmp     .option
.one_floppy:
        mov     byte [one_floppy], 1
        jmp     .option
.break_at_rename:
        mov     byte [break_at_rename], 1
        jmp     .option
.b_not_ready:
        mov     byte [b_not_ready], 1
        jmp     .option
.no_share:
        mov     byte [no_share], 1
        jmp     .option
.open_files_kept:
        mov     byte [open_kept], 1
        jmp     .option
.files_remote:
        mov     byte [files_remote], 1
        jmp     .option
.installing:
        cmp     byte [held_at_step], 0FFh
        je      .hooks
        mov     dword [held_until], 0   ; nothing held before the step
.hooks:
        hook_vector 21h, old_21, on_21
        hook_vector 2Fh, old_2f, on_2f
        cmp     word [faster], 1
        jbe     .resident
        hook_vector 08h, old_08, on_08
.resident:
        push    cs
        pop     es
        mov     bx, (resident_end - start + 100h + 15) / 16
        mov     ah, 4Ah                 ; what stays, then what is free beside it
        int     21h
        mov     bx, 0FFFFh
        mov     ah, 48h
        int     21h
        mov     [free_before], bx
        stay_resident

; The figures of the one installed, on standard output.
query:
        find_resident
        mov     dx, refused_text
        call    print
        movzx   eax, word [es:refused]
        call    print_number
        mov     dx, before_text
        call    print
        movzx   eax, word [es:free_before]
        shl     eax, 4
        call    print_number
        mov     dx, during_text
        call    print
        movzx   eax, word [es:free_during]
        shl     eax, 4
        call    print_number
        mov     dx, bytes_text
        call    print
        xor     bp, bp
.entry:
        cmp     bp, [es:logged]
        jae     .done
        cmp     bp, LOG_SIZE
        jae     .done
        imul    bx, bp, 9
        mov     dx, granted_text
        cmp     byte [es:log + bx + 8], 0
        je      .kind
        mov     dx, held_text
.kind:
        call    print
        mov     eax, [es:log + bx]
        call    print_number
        mov     dx, blank_text
        call    print
        imul    bx, bp, 9
        mov     eax, [es:log + bx + 4]
        call    print_number
        mov     dx, line_end_text
        call    print
        inc     bp
        jmp     .entry
.done:
        mov     ax, 4C00h
        int     21h

usage:
        mov     dx, usage_text
        call    print
        mov     ax, 4C01h
        int     21h

%include "text.inc"
%include "number.inc"

; A file name at SI (after blanks), up to 12 letters in upper case, to DI.
read_name:
        call    skip_blanks
        mov     cx, 12
.letter:
        lodsb
        cmp     al, ' '
        jbe     .named
        call    upper_case
        stosb
        loop    .letter
        inc     si
.named:
        dec     si
        ret

now             dd 0
refused_text    db 'refused $'
before_text     db 13, 10, 'free before $'
during_text     db ' bytes, during $'
bytes_text      db ' bytes', 13, 10, '$'
granted_text    db 'L $'
held_text       db 'H $'
blank_text      db ' $'
line_end_text   db 13, 10, '$'
usage_text      db 'FAKESHAR [/L start length ticks [/N name] [/P step]] [/O name ticks [/A] [/K times]] [/F times] [/D oem] [/B] [/R] [/C] [/S] [/H] [/W] | /Q', 13, 10, '$'
digits          times 10 db 0
digits_end      db '$'
