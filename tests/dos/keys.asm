; KEYS.COM, for the DOS tests under DOSBox: the sysop at the keyboard of a
; full-screen program. It stays resident with a list of keys (a file of
; BIOS key words, two bytes each: the character, then the scan code;
; FFFFh for Ctrl-Break, FFFEh for a Ctrl-C that DOS met at a call) and
; gives them one at a time: each time a program asks the BIOS for a key
; (INT 16h AH=00h, 01h, 10h or 11h) and none is waiting, it first writes
; the screen to a file of its own on E: (a frame), then puts the next key
; of its list at the tail of the BIOS's buffer (for Ctrl-Break it raises
; INT 1Bh and puts the word 0000h, as the BIOS's keyboard handler does;
; for a Ctrl-C that DOS met it raises INT 23h, as DOS does, and puts
; nothing). So each frame is the screen at one step of the program,
; whatever the speed of the machine. Once its list is done it gives Esc,
; and counts the asks. It writes a frame too at each change of the
; cursor's shape (INT 10h AH=01h): before it and after it.
;
;   KEYS file [/P] [/T n name]
;                   /P: the BIOS is made to say that its keyboard has no
;                   enhanced functions (0040:0096 bit 4 cleared); /T: the
;                   file `name` is cut to nothing just before the n-th key
;                   is given (a user file packed during the run, say)
;   KEYS /M mode [/8] [/S shape]
;                   sets the screen, and stays not resident: the BIOS's
;                   video mode `mode`, with /8 its 8x8 font (43 rows on an
;                   EGA, 50 on a VGA), with /S the cursor's shape (CX of
;                   INT 10h AH=01h)
;   KEYS /D         writes a frame of the screen as it is now, after the
;                   frames of the one installed
;   KEYS /Q         prints of the one installed
;                     keys K after A enhanced E plain P
;                   the keys given of its list, the asks after its end, and
;                   the asks of the enhanced and of the plain functions
;
; A frame is E:\Fnnnn.SCR, numbered from F0001.SCR in the order they are
; written, so that the host's time of each file's write tells when the
; program reached that step: a tag ('K' at an ask, 'B' and 'A' before and
; after a change of the cursor's shape, 'D' of /D), the video mode, the
; columns, the rows, the cursor's column and row, its shape (a word), then
; the cells of the active page, each a character and its attribute. No
; frame is written while DOS is busy (InDOS), which a file's write would
; break into.

        cpu     386
        bits    16
        org     100h

%include "tsr.inc"

QUERY           equ 10FCh
SIGNATURE       equ 0CE75h
MAX_KEYS        equ 256
HEADER_SIZE     equ 8
ESC_KEY         equ 011Bh
CTRL_BREAK      equ 0FFFFh
CTRL_C_MET      equ 0FFFEh

start:
        jmp     install

; ---------------------------------------------------------------------------
; The resident part

old_10          dd 0
old_16          dd 0
old_2f          dd 0
in_dos          dd 0            ; DOS's InDOS flag
n_keys          dw 0
given           dw 0
after_end       dw 0
enhanced        dw 0
plain           dw 0
frames          dw 0
frame_name      db 'E:\F0000.SCR', 0
header          times HEADER_SIZE db 0
cut_before      dw 0            ; /T: the key, from 1; 0: none
cut_name        times 80 db 0
keys            times MAX_KEYS dw 0

on_16:
        cmp     ah, 00h
        je      .ask
        cmp     ah, 01h
        je      .ask
        cmp     ah, 10h
        je      .ask
        cmp     ah, 11h
        je      .ask
        jmp     far [cs:old_16]
.ask:
        inc     word [cs:plain]
        test    ah, 10h
        jz      .counted
        dec     word [cs:plain]
        inc     word [cs:enhanced]
.counted:
        push    es
        push    bx
        push    word 40h
        pop     es
        mov     bx, [es:1Ah]
        cmp     bx, [es:1Ch]            ; the head at the tail: none waiting
        pop     bx
        pop     es
        jne     .pass
        call    give_key
.pass:
        jmp     far [cs:old_16]

; The screen, then the next key (Esc past the list's end; an ask after it
; counted, but a read, which the program makes only after an ask, not).
; AH: the function asked.
give_key:
        push    ax
        push    bx
        mov     bh, ah
        call    cut_file
        mov     al, 'K'
        call    write_screen
        mov     ax, ESC_KEY
        mov     bx, [cs:given]
        cmp     bx, [cs:n_keys]
        jb      .listed
        test    bh, 01h                 ; 01h, 11h: an ask
        jz      .put
        inc     word [cs:after_end]
        jmp     .put
.listed:
        inc     word [cs:given]
        shl     bx, 1
        mov     ax, [cs:keys + bx]
        cmp     ax, CTRL_C_MET
        je      .met
        cmp     ax, CTRL_BREAK
        jne     .put
        int     1Bh
        xor     ax, ax
.put:
        call    type_key
.given:
        pop     bx
        pop     ax
        ret
.met:
        int     23h
        jmp     .given

; /T: the file cut to nothing (a write of no bytes) before its key.
cut_file:
        pusha
        push    ds
        mov     ax, [cs:given]
        inc     ax
        cmp     ax, [cs:cut_before]
        jne     .done
        push    cs
        pop     ds
        mov     dx, cut_name
        mov     ax, 3D01h
        int     21h
        jc      .done
        mov     bx, ax
        xor     cx, cx
        mov     ah, 40h
        int     21h
        mov     ah, 3Eh
        int     21h
.done:
        pop     ds
        popa
        ret

%include "keyboard.inc"

on_10:
        cmp     ah, 01h
        je      .shape
        jmp     far [cs:old_10]
.shape:
        push    ax
        mov     al, 'B'
        call    write_screen
        pop     ax
        pushf
        call    far [cs:old_10]
        push    ax
        mov     al, 'A'
        call    write_screen
        pop     ax
        iret

; The screen as a frame tagged AL, in the next file of frames.
write_screen:
        pushad
        push    ds
        push    es
        les     bx, [cs:in_dos]
        cmp     byte [es:bx], 0
        jne     .done
        push    cs
        pop     ds
        push    word 40h
        pop     es
        mov     [header], al
        mov     al, [es:49h]
        mov     [header + 1], al
        mov     al, [es:4Ah]
        mov     [header + 2], al
        mov     al, [es:84h]
        inc     al
        cmp     al, 1
        jne     .rows
        mov     al, 25                  ; a BIOS before the EGA keeps no count
.rows:
        mov     [header + 3], al
        movzx   bx, byte [es:62h]
        shl     bx, 1
        mov     ax, [es:bx + 50h]
        mov     [header + 4], ax
        mov     ax, [es:60h]
        mov     [header + 6], ax
        inc     word [frames]
        mov     ax, [frames]
        mov     bx, frame_name + 8
        mov     cx, 10
.digit:
        dec     bx
        xor     dx, dx
        div     cx
        add     dl, '0'
        mov     [bx], dl
        cmp     bx, frame_name + 4
        ja      .digit
        mov     dx, frame_name
        mov     ah, 3Ch
        xor     cx, cx
        int     21h
        jc      .done
        mov     bx, ax
        mov     dx, header
        mov     cx, HEADER_SIZE
        mov     ah, 40h
        int     21h
        movzx   ax, byte [header + 2]
        movzx   cx, byte [header + 3]
        imul    cx, ax
        shl     cx, 1
        mov     dx, [es:4Eh]
        mov     ax, 0B800h
        cmp     byte [header + 1], 7
        jne     .colour
        mov     ax, 0B000h
.colour:
        mov     ds, ax
        mov     ah, 40h
        int     21h
        mov     ah, 3Eh
        int     21h
.done:
        pop     es
        pop     ds
        popad
        ret

        query_handler

resident_end:

; ---------------------------------------------------------------------------
; The installation

install:
        take_query_option
        cmp     word [si], '/M'
        je      set_screen
        cmp     word [si], '/m'
        je      set_screen
        cmp     word [si], '/D'
        je      frame_now
        cmp     word [si], '/d'
        je      frame_now
        mov     di, file_name
        call    read_word
        cmp     byte [file_name], 0
        je      usage
        mov     dx, file_name
        mov     ax, 3D00h
        int     21h
        jc      usage
        mov     bx, ax
        mov     dx, keys
        mov     cx, MAX_KEYS * 2
        mov     ah, 3Fh
        int     21h
        jc      usage
        shr     ax, 1
        mov     [n_keys], ax
        mov     ah, 3Eh
        int     21h
.option:
        call    skip_blanks
        mov     ax, [si]
        and     ah, 0DFh
        cmp     ax, 'P' * 256 + '/'
        je      .plain
        cmp     ax, 'T' * 256 + '/'
        je      .cut
        jmp     .hooks
.plain:
        add     si, 2
        push    es
        push    word 40h
        pop     es
        and     byte [es:96h], 0EFh
        pop     es
        jmp     .option
.cut:
        add     si, 2
        call    number
        mov     [cut_before], ax
        mov     di, cut_name
        call    read_word
        jmp     .option
.hooks:
        mov     ah, 34h
        int     21h
        mov     [in_dos], bx
        mov     [in_dos + 2], es
        hook_vector 10h, old_10, on_10
        hook_vector 16h, old_16, on_16
        hook_vector 2Fh, old_2f, on_2f
        stay_resident

set_screen:
        add     si, 2
        call    number
        xor     ah, ah
        int     10h
.option:
        call    skip_blanks
        mov     ax, [si]
        cmp     ax, '8' * 256 + '/'
        je      .font
        and     ah, 0DFh
        cmp     ax, 'S' * 256 + '/'
        je      .shape
        mov     ax, 4C00h
        int     21h
.font:
        add     si, 2
        mov     ax, 1112h
        xor     bl, bl
        int     10h
        jmp     .option
.shape:
        add     si, 2
        call    number
        mov     cx, ax
        mov     ah, 01h
        int     10h
        jmp     .option

frame_now:
        find_resident
        mov     ax, [es:frames]
        mov     [frames], ax
        mov     ah, 34h
        int     21h
        mov     [in_dos], bx
        mov     [in_dos + 2], es
        mov     al, 'D'
        call    write_screen
        mov     ax, 4C00h
        int     21h

query:
        find_resident
        mov     dx, keys_text
        movzx   eax, word [es:given]
        call    print_named
        mov     dx, after_text
        movzx   eax, word [es:after_end]
        call    print_named
        mov     dx, enhanced_text
        movzx   eax, word [es:enhanced]
        call    print_named
        mov     dx, plain_text
        movzx   eax, word [es:plain]
        call    print_named
        mov     dx, line_end_text
        call    print
        mov     ax, 4C00h
        int     21h

; The text at DX, then EAX.
print_named:
        push    eax
        call    print
        pop     eax
        jmp     print_number

usage:
        mov     dx, usage_text
        call    print
        mov     ax, 4C01h
        int     21h

; A word at SI (after blanks) to DI, NUL-terminated; SI after it.
read_word:
        call    skip_blanks
.letter:
        lodsb
        cmp     al, ' '
        jbe     .end
        stosb
        jmp     .letter
.end:
        dec     si
        mov     byte [di], 0
        ret

%include "text.inc"
%include "number.inc"

keys_text       db 'keys $'
after_text      db ' after $'
enhanced_text   db ' enhanced $'
plain_text      db ' plain $'
line_end_text   db 13, 10, '$'
usage_text      db 'KEYS file [/P] [/T n name] | /M mode [/8] [/S shape] | /D | /Q', 13, 10, '$'
digits          times 10 db 0
digits_end      db '$'
file_name       times 80 db 0
