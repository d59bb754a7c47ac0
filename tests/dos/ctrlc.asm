; CTRLC.COM, for the DOS tests under DOSBox: a key press that comes when a
; test wants it, at a step of a run, never at a moment. It stays resident
; and, when VARSEAMS.EXE (tests/dos/seams.cpp) says that its run has
; reached a given step (INT 2Fh AX=10FBh, BL the step), or at the given
; count of file reads after that (INT 21h AH=3Fh, a handle past the five
; standard ones), or with /W at the first write to a file, either puts a
; Ctrl-C into the BIOS's keyboard buffer (as the BIOS's keyboard handler
; does when the key is pressed), with /K behind an "a" typed first, or,
; with /B, raises INT 1Bh (as that handler does for Ctrl-Break). It notes
; the BIOS tick of the press and of the first program end (INT 21h
; AH=4Ch) after it.
;
;   CTRLC /P step [reads] [/B] [/K]
;   CTRLC /W [/B] [/K]
;   CTRLC /Q        prints of the one installed "pressed P ended E", the
;                   ticks from its installation (E 0: nothing ended
;                   since), or "not pressed"

        cpu     386
        bits    16
        org     100h

%include "tsr.inc"

QUERY           equ 10FDh
SIGNATURE       equ 0C7C3h
PHASE_CALL      equ 10FBh       ; as tests/dos/seams.cpp makes it

start:
        jmp     install

; ---------------------------------------------------------------------------
; The resident part

old_21          dd 0
old_2f          dd 0
installed_at    dd 0
armed           db 0            ; 1 until pressed
at_step         db 0FFh         ; the step it waits for; FFh: the first write
step_reached    db 0
reads_left      dd 0            ; reads after the step before the press
pressed_at      dd 0
ended_at        dd 0
ended           db 0
as_break        db 0
key_first       db 0            ; /K

tick:
        push    es
        push    word 40h
        pop     es
        mov     eax, [es:6Ch]
        pop     es
        ret

press:
        push    eax
        mov     byte [cs:armed], 0
        call    tick
        mov     [cs:pressed_at], eax
        pop     eax
        cmp     byte [cs:as_break], 0
        jne     .break
        cmp     byte [cs:key_first], 0
        je      .ctrl_c
        push    ax
        mov     ax, 1E61h               ; "a"
        call    type_key
        pop     ax
.ctrl_c:
        push    ax
        mov     ax, 2E03h               ; Ctrl-C: scan code 2Eh, character 03h
        call    type_key
        pop     ax
        ret
.break:
        int     1Bh
        ret

%include "keyboard.inc"

on_21:
        cmp     byte [cs:armed], 0
        je      .end
        cmp     bx, 5                   ; a file's handle
        jb      .chain
        cmp     ah, 40h
        jne     .read
        cmp     byte [cs:at_step], 0FFh
        jne     .chain
        call    press
        jmp     .chain
.read:
        cmp     ah, 3Fh
        jne     .chain
        cmp     byte [cs:step_reached], 0
        je      .chain
        dec     dword [cs:reads_left]
        jnz     .chain
        call    press
        jmp     .chain
.end:
        cmp     ah, 4Ch
        jne     .chain
        cmp     byte [cs:ended], 0
        jne     .chain
        mov     byte [cs:ended], 1
        push    eax
        call    tick
        mov     [cs:ended_at], eax
        pop     eax
.chain:
        jmp     far [cs:old_21]

; The step the program tells, then on to the other handlers.
on_step:
        cmp     ax, PHASE_CALL
        jne     on_2f
        cmp     byte [cs:armed], 0
        je      on_2f
        cmp     bl, [cs:at_step]
        jne     on_2f
        mov     byte [cs:step_reached], 1
        cmp     dword [cs:reads_left], 0
        jne     on_2f
        call    press
        jmp     on_2f

        query_handler

resident_end:

; ---------------------------------------------------------------------------
; The installation

install:
        take_query_option
        call    tick
        mov     [installed_at], eax
        mov     byte [armed], 1
.option:
        call    skip_blanks
        mov     ax, [si]
        and     ah, 0DFh
        add     si, 2
        cmp     ax, 'P' * 256 + '/'
        je      .step
        cmp     ax, 'W' * 256 + '/'
        je      .chosen
        cmp     ax, 'B' * 256 + '/'
        je      .break
        cmp     ax, 'K' * 256 + '/'
        je      .key
        sub     si, 2
        cmp     byte [si], 13
        jne     usage
        cmp     byte [chosen], 0
        je      usage
        hook_vector 21h, old_21, on_21
        hook_vector 2Fh, old_2f, on_step
        stay_resident
.step:
        call    number
        cmp     eax, 0FEh
        ja      usage
        mov     [at_step], al
        call    number
        mov     [reads_left], eax
.chosen:
        mov     byte [chosen], 1
        jmp     .option
.break:
        mov     byte [as_break], 1
        jmp     .option
.key:
        mov     byte [key_first], 1
        jmp     .option

query:
        find_resident
        mov     dx, not_pressed_text
        cmp     byte [es:armed], 0
        jne     .told
        mov     dx, pressed_text
        call    print
        mov     eax, [es:pressed_at]
        sub     eax, [es:installed_at]
        call    print_number
        mov     dx, ended_text
        call    print
        mov     eax, [es:ended_at]
        sub     eax, [es:installed_at]
        cmp     byte [es:ended], 0
        jne     .ended
        xor     eax, eax
.ended:
        call    print_number
        mov     dx, line_end_text
.told:
        call    print
        mov     ax, 4C00h
        int     21h

usage:
        mov     dx, usage_text
        call    print
        mov     ax, 4C01h
        int     21h

%include "text.inc"
%include "number.inc"

not_pressed_text db 'not pressed', 13, 10, '$'
pressed_text    db 'pressed $'
ended_text      db ' ended $'
line_end_text   db 13, 10, '$'
usage_text      db 'CTRLC /P step [reads] | /W  [/B] [/K] | /Q', 13, 10, '$'
chosen          db 0            ; /P or /W given
digits          times 10 db 0
digits_end      db '$'
