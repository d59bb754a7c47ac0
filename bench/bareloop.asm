; BARELOOP.COM, the floor the DOS benchmark measures VARNOK.EXE against:
; the user file read from start to end in blocks of 16 KB (the DOS
; program's transfer buffer), each under a lock of its own (lock, read,
; unlock), and nothing else.
;
;   BARELOOP file
;
; Exit code: 0, or 1 when the file could not be opened, locked or read.

        cpu     386
        bits    16
        org     100h

BLOCK   equ     16384

; AH=5Ch on the block at BP:DI, BLOCK bytes long: %1 is 5C00h to lock it,
; 5C01h to unlock it. DOS wants the offset in CX:DX and the length in
; SI:DI.
%macro record_lock 1
        mov     ax, %1
        mov     cx, bp
        mov     dx, di
        xor     si, si
        push    di
        mov     di, BLOCK
        int     21h
        pop     di
%endmacro

start:
        mov     si, 81h
.blanks:
        lodsb
        cmp     al, ' '
        je      .blanks
        lea     dx, [si - 1]            ; the name, up to a blank or CR
.name:
        cmp     al, ' '
        je      .named
        cmp     al, 13
        je      .named
        lodsb
        jmp     .name
.named:
        mov     byte [si - 1], 0
        mov     ax, 3D40h               ; open for reading, denying nothing
        int     21h
        jc      fail
        mov     bx, ax
        xor     bp, bp                  ; the block's offset: BP:DI
        xor     di, di
.block:
        record_lock 5C00h               ; lock it
        jc      fail
        mov     ax, 4200h               ; to the block
        mov     cx, bp
        mov     dx, di
        int     21h
        mov     ah, 3Fh
        mov     cx, BLOCK
        mov     dx, buffer
        int     21h
        jc      fail
        push    ax
        record_lock 5C01h               ; unlock it
        pop     ax
        cmp     ax, BLOCK
        jb      .end
        add     di, BLOCK
        adc     bp, 0
        jmp     .block
.end:
        mov     ah, 3Eh
        int     21h
        mov     ax, 4C00h
        int     21h
fail:
        mov     ax, 4C01h
        int     21h

buffer:
