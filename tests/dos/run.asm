; RUN.COM, for the DOS tests under DOSBox: runs a program with its standard
; output and standard error each in a file of their own, and writes its
; exit code, in decimal, to a third; DOSBox's shell can redirect neither
; standard error nor keep an exit code.
;
;   RUN out-file err-file code-file program [words of the program...]
;
; An out-file or err-file "-" leaves that stream as it is (the console).
;
; Exit code: 0, or 1 when the files or the program could not be had.

        cpu     386
        bits    16
        org     100h

start:
        mov     sp, stack_top
        mov     bx, (end_of_program - start + 100h + 15) / 16
        mov     ah, 4Ah                 ; give back all but this program
        int     21h
        mov     si, 81h
        mov     di, out_name
        call    take_word
        mov     di, err_name
        call    take_word
        mov     di, code_name
        call    take_word
        mov     di, program
        call    take_word
        ; The rest of the tail is the program's own, from its blank on.
        mov     di, tail + 1
        xor     cx, cx
.copy:
        lodsb
        cmp     al, 13
        je      .copied
        stosb
        inc     cx
        jmp     .copy
.copied:
        mov     al, 13
        stosb
        mov     [tail], cl
        mov     dx, out_name
        mov     bx, 1
        call    redirect
        jc      fail
        mov     dx, err_name
        mov     bx, 2
        call    redirect
        jc      fail
        mov     [block_tail + 2], cs
        mov     [block_fcb1 + 2], cs
        mov     [block_fcb2 + 2], cs
        mov     ax, cs
        mov     es, ax
        mov     bx, exec_block
        mov     dx, program
        mov     ax, 4B00h
        int     21h
        jc      fail
        mov     ah, 4Dh                 ; the child's exit code
        int     21h
        xor     ah, ah
        call    write_code
        mov     ax, 4C00h
        int     21h
fail:
        mov     ax, 4C01h
        int     21h

; A word of the tail at SI into DI, NUL-terminated; SI left after it.
take_word:
.blanks:
        lodsb
        cmp     al, ' '
        je      .blanks
        cmp     al, 9
        je      .blanks
.word:
        cmp     al, 13
        je      .end
        cmp     al, ' '
        je      .end
        cmp     al, 9
        je      .end
        stosb
        lodsb
        jmp     .word
.end:
        dec     si
        xor     al, al
        stosb
        ret

; Handle BX becomes a new file named at DX, but for "-".
redirect:
        mov     si, dx
        cmp     word [si], '-'          ; '-' and its NUL
        je      .done                   ; CF clear: equal
        push    bx
        xor     cx, cx
        mov     ah, 3Ch
        int     21h
        pop     cx
        jc      .done
        mov     bx, ax
        push    bx
        mov     ah, 46h                 ; force CX to be a copy of BX
        int     21h
        pop     bx
        pushf
        mov     ah, 3Eh
        int     21h
        popf
.done:
        ret

; AX in decimal to the code file.
write_code:
        mov     di, digits + 5
        mov     cx, 10
.digit:
        xor     dx, dx
        div     cx
        add     dl, '0'
        dec     di
        mov     [di], dl
        test    ax, ax
        jnz     .digit
        mov     [digits_start], di
        mov     dx, code_name
        xor     cx, cx
        mov     ah, 3Ch
        int     21h
        jc      fail
        mov     bx, ax
        mov     dx, [digits_start]
        mov     cx, digits + 5
        sub     cx, dx
        mov     ah, 40h
        int     21h
        mov     ah, 3Eh
        int     21h
        ret

exec_block:
        dw      0                       ; the environment: ours
block_tail:
        dw      tail, 0
block_fcb1:
        dw      fcb, 0
block_fcb2:
        dw      fcb, 0

fcb             times 37 db 0
digits          times 5 db 0
digits_start    dw 0
out_name        times 80 db 0
err_name        times 80 db 0
code_name       times 80 db 0
program         times 80 db 0
tail            times 130 db 0
                times 512 db 0
stack_top:
end_of_program:
