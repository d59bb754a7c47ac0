; FAKEVDSK.COM, for the DOS tests under DOSBox: a stand-in for a RAM disk of
; VDISK's kind, which takes extended memory from 1 MB up and says how far
; in a header at the start of INT 19h's segment. It stays resident with
; such a header (the name "VDISK" at 12h, the linear address of the first
; free byte at 2Ch), and fills what it holds with a pattern.
;
;   FAKEVDSK kb     holds kb KB from 1 MB (a multiple of 16)
;   FAKEVDSK /Q     prints "intact", or "overwritten" when a byte of what
;                   it holds is not as it left it

        cpu     386
        bits    16
        org     100h

%include "tsr.inc"

QUERY           equ 10FCh
SIGNATURE       equ 0FD15h
BLOCK           equ 4000h               ; bytes a move

start:
        jmp     install

; The resident part: the size held, and the answer to the query.
held_kb         dd 0
old_2f          dd 0

        query_handler

resident_end:

install:
        take_query_option
        call    number
        test    eax, eax
        jz      usage
        mov     [held_kb], eax
        ; The header's segment: INT 19h's handler at its offset 0 passes
        ; the call on; the header follows.
        mov     bx, 4                   ; paragraphs
        mov     ah, 48h
        int     21h
        jc      usage
        mov     es, ax
        mov     ax, 3519h
        push    es
        int     21h
        mov     [old_19], bx
        mov     [old_19 + 2], es
        pop     es
        mov     byte [es:0], 0EAh       ; jmp far old_19
        mov     eax, [old_19]
        mov     [es:1], eax
        mov     si, header_name
        mov     di, 12h
        mov     cx, header_name_end - header_name
        cld
        rep     movsb
        mov     eax, [held_kb]
        shl     eax, 10
        add     eax, 100000h
        mov     [es:2Ch], ax
        shr     eax, 16
        mov     [es:2Eh], al
        push    ds
        push    es
        pop     ds
        mov     ax, 2519h
        xor     dx, dx
        int     21h
        pop     ds
        ; The pattern, a block at a time.
        call    fill_block
        mov     ebx, 100000h
.fill:
        mov     [dest_base], ebx
        call    set_descriptors_to_extended
        call    move
        jc      usage
        add     ebx, BLOCK
        call    held_end
        cmp     ebx, eax
        jb      .fill
        hook_vector 2Fh, old_2f, on_2f
        stay_resident

query:
        find_resident
        mov     eax, [es:held_kb]
        push    cs
        pop     es
        mov     [held_kb], eax
        call    fill_block
        mov     ebx, 100000h
.check:
        mov     [dest_base], ebx
        call    set_descriptors_from_extended
        call    move
        jc      usage
        mov     si, pattern
        mov     di, readback
        mov     cx, BLOCK
        repe    cmpsb
        jne     .overwritten
        add     ebx, BLOCK
        call    held_end
        cmp     ebx, eax
        jb      .check
        mov     dx, intact_text
        jmp     .said
.overwritten:
        mov     dx, overwritten_text
.said:
        mov     ah, 09h
        int     21h
        mov     ax, 4C00h
        int     21h

usage:
        mov     dx, usage_text
        mov     ah, 09h
        int     21h
        mov     ax, 4C01h
        int     21h

held_end:
        mov     eax, [held_kb]
        shl     eax, 10
        add     eax, 100000h
        ret

; The pattern of every block: each byte from its offset in the block.
fill_block:
        mov     di, pattern
        xor     cx, cx
.byte:
        mov     al, cl
        xor     al, 5Ah
        mov     [di], al
        inc     di
        inc     cx
        cmp     cx, BLOCK
        jb      .byte
        ret

; The GDT of INT 15h AH=87h: from pattern to dest_base, or from dest_base
; to readback.
set_descriptors_to_extended:
        mov     ax, pattern
        call    source_here
        mov     eax, [dest_base]
        mov     di, move_dest
        jmp     describe
set_descriptors_from_extended:
        mov     eax, [dest_base]
        mov     di, move_source
        call    describe
        mov     ax, readback
        movzx   eax, ax
        mov     dx, cs
        movzx   edx, dx
        shl     edx, 4
        add     eax, edx
        mov     di, move_dest
        jmp     describe
source_here:
        movzx   eax, ax
        mov     dx, cs
        movzx   edx, dx
        shl     edx, 4
        add     eax, edx
        mov     di, move_source
describe:
        mov     [di + 2], ax
        shr     eax, 16
        mov     [di + 4], al
        mov     [di + 7], ah
        ret

move:
        push    ebx
        push    cs
        pop     es
        mov     si, move_gdt
        mov     cx, BLOCK / 2
        mov     ah, 87h
        int     15h
        pop     ebx
        ret

%include "number.inc"

old_19          dd 0
dest_base       dd 0
header_name     db 'VDISK  V3.3'
header_name_end:
intact_text     db 'intact', 13, 10, '$'
overwritten_text db 'overwritten', 13, 10, '$'
usage_text      db 'FAKEVDSK kb | /Q', 13, 10, '$'

        align   8
move_gdt:
        times   16 db 0
move_source:
        dw      0FFFFh, 0
        db      0, 93h, 0, 0
move_dest:
        dw      0FFFFh, 0
        db      0, 93h, 0, 0
        times   16 db 0

pattern         equ     $
readback        equ     pattern + BLOCK
