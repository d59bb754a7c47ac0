; CTRLC.COM, for the DOS tests under DOSBox: a key press that comes when a
; test wants it. It stays resident and, at a given BIOS tick counted from
; its installation (or, with /W, at the first write to a file, a handle
; past the five standard ones), either puts a Ctrl-C into the BIOS's
; keyboard buffer (as the BIOS's keyboard handler does when the key is
; pressed) or, with /B, raises INT 1Bh (as that handler does for
; Ctrl-Break). It notes the tick of the first program end (INT 21h AH=4Ch)
; after that.
;
;   CTRLC ticks|/W [/B]
;   CTRLC /Q        prints of the one installed "pressed P ended E", the
;                   ticks from its installation (E 0: nothing ended since)

        cpu     386
        bits    16
        org     100h

%include "tsr.inc"

QUERY           equ 10FDh
SIGNATURE       equ 0C7C3h

start:
        jmp     install

; ---------------------------------------------------------------------------
; The resident part

old_08          dd 0
old_21          dd 0
old_2f          dd 0
installed_at    dd 0
press_at        dd 0            ; 0 once pressed
at_write        db 0            ; pressed at the first write to a file instead
pressed_at      dd 0
ended_at        dd 0
as_break        db 0

tick:
        push    es
        push    word 40h
        pop     es
        mov     eax, [es:6Ch]
        pop     es
        ret

on_08:
        pushf
        call    far [cs:old_08]
        cmp     dword [cs:press_at], 0
        je      .done
        push    eax
        call    tick
        cmp     eax, [cs:press_at]
        jb      .not_yet
        mov     [cs:pressed_at], eax
        call    press
.not_yet:
        pop     eax
.done:
        iret

press:
        mov     dword [cs:press_at], 0
        mov     byte [cs:at_write], 0
        cmp     byte [cs:as_break], 0
        jne     .break
        jmp     type_ctrl_c
.break:
        int     1Bh
        ret

; Ctrl-C (scan code 2Eh, character 03h) at the tail of the BIOS's buffer.
type_ctrl_c:
        push    es
        push    bx
        push    cx
        push    word 40h
        pop     es
        mov     bx, [es:1Ch]
        mov     word [es:bx], 2E03h
        add     bx, 2
        cmp     bx, [es:82h]
        jb      .in
        mov     bx, [es:80h]
.in:
        cmp     bx, [es:1Ah]            ; full: the key is lost, as on a PC
        je      .full
        mov     [es:1Ch], bx
.full:
        pop     cx
        pop     bx
        pop     es
        ret

on_21:
        cmp     ah, 40h
        jne     .end
        cmp     byte [cs:at_write], 0
        je      .chain
        cmp     bx, 5
        jb      .chain
        push    eax
        call    tick
        mov     [cs:pressed_at], eax
        call    press
        pop     eax
        jmp     .chain
.end:
        cmp     ah, 4Ch
        jne     .chain
        cmp     dword [cs:pressed_at], 0
        je      .chain
        cmp     dword [cs:ended_at], 0
        jne     .chain
        push    eax
        call    tick
        mov     [cs:ended_at], eax
        pop     eax
.chain:
        jmp     far [cs:old_21]

        query_handler

resident_end:

; ---------------------------------------------------------------------------
; The installation

install:
        take_query_option
        call    tick
        mov     [installed_at], eax
        mov     ax, [si]
        and     ah, 0DFh
        cmp     ax, 'W' * 256 + '/'
        jne     .at_tick
        mov     byte [at_write], 1
        add     si, 2
        jmp     .option
.at_tick:
        call    number
        test    eax, eax
        jz      usage
        add     eax, [installed_at]
        mov     [press_at], eax
.option:
        call    skip_blanks
        mov     ax, [si]
        and     ah, 0DFh
        cmp     ax, 'B' * 256 + '/'
        jne     .hooks
        mov     byte [as_break], 1
.hooks:
        hook_vector 08h, old_08, on_08
        hook_vector 21h, old_21, on_21
        hook_vector 2Fh, old_2f, on_2f
        stay_resident

query:
        find_resident
        mov     dx, pressed_text
        call    print
        mov     eax, [es:pressed_at]
        call    since_installed
        call    print_number
        mov     dx, ended_text
        call    print
        mov     eax, [es:ended_at]
        call    since_installed
        call    print_number
        mov     dx, line_end_text
        call    print
        mov     ax, 4C00h
        int     21h

; EAX, a tick, from the installation (0 stays 0).
since_installed:
        test    eax, eax
        jz      .done
        sub     eax, [es:installed_at]
.done:
        ret

usage:
        mov     dx, usage_text
        call    print
        mov     ax, 4C01h
        int     21h

%include "text.inc"
%include "number.inc"

pressed_text    db 'pressed $'
ended_text      db ' ended $'
line_end_text   db 13, 10, '$'
usage_text      db 'CTRLC ticks|/W [/B] | /Q', 13, 10, '$'
digits          times 10 db 0
digits_end      db '$'
