; PROBE.COM, for the DOS tests under DOSBox: prints what a test compares
; before and after a run of the program,
;   ticks T     the BIOS tick count (0040:006Ch), 18.2 a second from midnight
;   xms F       the free XMS in KB (all blocks), or "xms none" without HIMEM
;   a20 on|off  the A20 line
;   vectors V   a sum of the whole interrupt vector table, which a program
;               that puts back every vector it took leaves as it was
;   pic M       the masks of the two PICs, the slave's in the high byte
;   dos P       the largest block of free conventional memory, in paragraphs
; each line ending in CR LF, on standard output.

        cpu     386
        bits    16
        org     100h

start:
        mov     dx, ticks_text
        call    print
        push    es
        xor     ax, ax
        mov     es, ax
        mov     eax, [es:46Ch]
        pop     es
        call    print_number
        mov     dx, xms_text
        call    print
        mov     ax, 4300h
        int     2Fh
        cmp     al, 80h
        jne     .no_xms
        mov     ax, 4310h
        int     2Fh
        mov     [xms_entry], bx
        mov     [xms_entry + 2], es
        push    cs
        pop     es
        mov     ah, 08h                 ; DX: the free KB of all blocks
        call    far [xms_entry]
        movzx   eax, dx
        call    print_number
        jmp     .a20
.no_xms:
        mov     dx, none_text
        call    print
.a20:
        mov     dx, a20_text
        call    print
        call    a20_is_on
        mov     dx, on_text
        jnc     .said
        mov     dx, off_text
.said:
        call    print
        mov     dx, vectors_text
        call    print
        push    ds
        xor     si, si
        mov     ds, si
        xor     eax, eax
        mov     cx, 256
.vector:
        rol     eax, 5
        add     eax, [si]
        add     si, 4
        loop    .vector
        pop     ds
        call    print_number
        mov     dx, pic_text
        call    print
        in      al, 0A1h
        mov     ah, al
        in      al, 21h
        movzx   eax, ax
        call    print_number
        mov     dx, dos_text
        call    print
        mov     ah, 4Ah                 ; this program's own block to 64 KB first
        mov     bx, 1000h
        int     21h
        mov     bx, 0FFFFh
        mov     ah, 48h
        int     21h
        movzx   eax, bx
        call    print_number
        mov     ax, 4C00h
        int     21h

; CF clear when 0000:0000 and FFFF:0010 are two places, not one.
a20_is_on:
        push    ds
        push    es
        xor     ax, ax
        mov     ds, ax
        dec     ax
        mov     es, ax
        mov     al, [0]
        mov     ah, [es:10h]
        not     byte [0]
        cmp     ah, [es:10h]
        mov     [0], al
        pop     es
        pop     ds
        je      .on
        stc
        ret
.on:
        clc
        ret

%include "text.inc"

ticks_text      db 'ticks $'
xms_text        db 'xms $'
none_text       db 'none', 13, 10, '$'
a20_text        db 'a20 $'
on_text         db 'on', 13, 10, '$'
off_text        db 'off', 13, 10, '$'
vectors_text    db 'vectors $'
pic_text        db 'pic $'
dos_text        db 'dos $'
xms_entry       dd 0
digits          times 10 db 0
digits_end      db 13, 10, '$'
