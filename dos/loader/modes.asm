; The 32-bit half of the mode switch, linked first into the program's image:
; the image's header, which the loader reads; the entry; the real-mode
; call, through the loader's own switch on plain DOS or through the DPMI
; host; on plain DOS, the gates of interrupts that come in protected mode,
; which pass the hardware's on to their real-mode handlers at once; and
; under a host, its handlers of the timer, of INT 23h and of the fault by
; which a Ctrl-C stops the program where it makes no DOS call.

        bits    32
        cpu     386

MODE_RAW        equ 1
MODE_DPMI       equ 2
KIND_INTERRUPT  equ 0
KIND_TERMINATE  equ 1
KIND_IDLE       equ 2
KIND_CALLS      equ 3

; The loader's information block (data.inc: info)
INFO_MODE       equ 00h
INFO_RM_SERVICE equ 10h
INFO_BREAK      equ 12h
INFO_KIND       equ 13h
INFO_VECTOR     equ 14h
INFO_REGS       equ 18h
INFO_RM_REFLECT equ 4Ch
INFO_IRQ_VECTOR equ 4Eh
INFO_OLD_BREAK_KEY equ 50h          ; INT 1Bh as the loader found it
INFO_CALL_COUNT equ 56h
INFO_CALLS      equ 58h
REGS_SIZE       equ 32h
REGS_STRIDE     equ 34h             ; an array of them, as C++ aligns it
REGS_EAX        equ 1Ch
REGS_SP         equ 2Eh

; The loader's selectors in raw mode (definitions.inc)
CODE16          equ 18h

        extern  DosStart, dos_crash, dos_break
        extern  __bss_start, __bss_end, __stack_top, __image_memory_end

section .image_header progbits alloc exec nowrite align=16
        dd      'VRNK'
        dd      _start
        dd      __image_memory_end
        dd      pm_resume
        dd      interrupt_stubs
        dd      irq_resume
        times   2 dd 0

section .data
        global  dos_loader_info, dos_low_selector, dos_mode
dos_loader_info dd 0            ; linear address of the loader's block
saved_esp       dd 0
rm_service      dd 0            ; far pointer to the loader's service
                dw CODE16
rm_reflect      dd 0            ; and to its service of hardware interrupts
                dw CODE16
irq_esp         dd 0
call_area       dd 0            ; where in the loader's block the registers went
call_size       dd 0            ; and how many bytes of them
break_return    dd 0            ; where the program was when its break came
break_armed     db 0
data_cut        db 0            ; under a host: the data's limit cut, to stop the program
can_cut         db 0            ; the stack and the fault's handler ready for a cut
in_real_call    db 0            ; the host is making a real-mode call for the program
                align 4
old_timer       dd 0            ; the host's protected-mode INT 08h
                dw 0
old_break       dd 0            ; and INT 23h
                dw 0
old_gp_fault    dd 0            ; and its handler of general protection faults
                dw 0
data_limit      dd 0            ; the data's limit, as the loader set it
data_selector   dw 0
dos_low_selector dw 0
dos_mode        db 0

section .text
runtime_code:

; From the loader: AX the data selector, DX the selector of memory from 0,
; EBX the linear address of the loader's block; interrupts off.
        global  _start
_start:
        mov     ss, ax
        mov     esp, __stack_top
        mov     ds, ax
        mov     es, ax
        mov     fs, ax
        mov     gs, ax
        mov     ebp, eax
        mov     esi, edx
        cld
        mov     edi, __bss_start
        mov     ecx, __bss_end
        sub     ecx, edi
        shr     ecx, 2                  ; a count of dwords (image.ld)
        xor     eax, eax
        rep     stosd
        mov     [data_selector], bp
        mov     [dos_low_selector], si
        mov     [dos_loader_info], ebx
        mov     es, si
        mov     al, [es:ebx + INFO_MODE]
        mov     [dos_mode], al
        movzx   eax, word [es:ebx + INFO_RM_SERVICE]
        mov     [rm_service], eax
        movzx   eax, word [es:ebx + INFO_RM_REFLECT]
        mov     [rm_reflect], eax
        push    ds
        pop     es
        cmp     byte [dos_mode], MODE_DPMI
        jne     .run
        ; Under a host, the timer's interrupt in protected mode looks for
        ; a break on its way to the host's own handler.
        mov     bl, 08h
        mov     edx, dpmi_timer
        mov     edi, old_timer
        call    take_interrupt
        ; DOS's INT 23h, which a host passes to a protected-mode handler
        ; where there is one (and HDPMI32's own never reaches the loader's).
        mov     bl, 23h
        mov     edx, dpmi_break
        mov     edi, old_break
        call    take_interrupt
        call    prepare_data_cut
.run:
        sti
        call    DosStart
.forever:
        hlt
        jmp     .forever

; void dos_real_call(int kind, int vector, RealRegisters* regs, int count):
; an interrupt (KIND_INTERRUPT), a halt until the next one (KIND_IDLE), or
; INT 21h with each of `count` register blocks in turn up to the first that
; fails (KIND_CALLS), in real mode; the last two in raw mode only.
        global  dos_real_call
dos_real_call:
        push    ebp
        mov     ebp, esp
        pushfd
        cli
        push    ebx
        push    esi
        push    edi
        cmp     byte [dos_mode], MODE_DPMI
        je      .dpmi
        ; The registers into the loader's block, then to real mode.
        mov     ebx, [dos_loader_info]
        mov     esi, [ebp + 16]
        lea     edi, [ebx + INFO_REGS]
        mov     ecx, REGS_SIZE
        push    es
        mov     es, [dos_low_selector]
        cmp     byte [ebp + 8], KIND_CALLS
        jne     .registers
        mov     eax, [ebp + 20]
        mov     [es:ebx + INFO_CALL_COUNT], al
        lea     edi, [ebx + INFO_CALLS]
        imul    ecx, eax, REGS_STRIDE
.registers:
        mov     [call_area], edi
        mov     [call_size], ecx
        cld
        rep     movsb
        mov     al, [ebp + 12]
        mov     [es:ebx + INFO_VECTOR], al
        mov     al, [ebp + 8]
        mov     [es:ebx + INFO_KIND], al
        pop     es
        mov     [saved_esp], esp
        jmp     far [rm_service]
.dpmi:
        ; The host makes the call with its own real-mode stack.
        mov     edi, [ebp + 16]
        mov     dword [edi + REGS_SP], 0
        movzx   ebx, byte [ebp + 12]
        xor     ecx, ecx
        mov     ax, 0300h
        mov     byte [in_real_call], 1
        int     31h
        mov     byte [in_real_call], 0
        jmp     real_interrupt_done

; Back from real mode (real_mode.inc: rm_service), interrupts still off.
pm_resume:
        mov     ax, [cs:data_selector]
        mov     ss, ax
        mov     esp, [cs:saved_esp]
        mov     ds, ax
        mov     es, ax
        mov     fs, ax
        mov     gs, ax
        lea     ebp, [esp + 16]         ; as it was: 4 words were pushed after it
        mov     edi, [ebp + 16]
        mov     esi, [call_area]
        mov     ecx, [call_size]
        push    ds
        mov     ds, [dos_low_selector]
        cld
        rep     movsb
        pop     ds
real_interrupt_done:
        pop     edi
        pop     esi
        pop     ebx
        popfd
        pop     ebp
        ret

; void dos_terminate(int code): never returns.
        global  dos_terminate
dos_terminate:
        mov     ecx, [esp + 4]
        cli
        cmp     byte [dos_mode], MODE_DPMI
        je      .dpmi
        mov     ebx, [dos_loader_info]
        mov     es, [dos_low_selector]
        mov     byte [es:ebx + INFO_KIND], KIND_TERMINATE
        mov     [es:ebx + INFO_REGS + REGS_EAX], ecx
        jmp     far [rm_service]
.dpmi:
        mov     bl, 08h                 ; the host's timer handler back
        mov     esi, old_timer
        call    give_back_interrupt
        mov     bl, 23h                 ; its INT 23h
        mov     esi, old_break
        call    give_back_interrupt
        cmp     word [old_gp_fault + 4], 0      ; and its handler of faults
        je      .faults_kept
        mov     ax, 0203h
        mov     bl, 0Dh
        mov     cx, [old_gp_fault + 4]
        mov     edx, [old_gp_fault]
        int     31h
.faults_kept:
        mov     es, [dos_low_selector]  ; and real mode's INT 1Bh, which DOS keeps
        mov     ebx, [dos_loader_info]
        mov     dx, [es:ebx + INFO_OLD_BREAK_KEY]
        mov     cx, [es:ebx + INFO_OLD_BREAK_KEY + 2]
        mov     ax, 0201h
        mov     bl, 1Bh
        int     31h
        sti
        mov     eax, [esp + 4]
        mov     ah, 4Ch                 ; the host ends a program in protected mode
        int     21h

; Under a host: its handler of protected-mode interrupt BL kept at [EDI],
; a far pointer, and this code's at EDX put in its place (DPMI 0204h,
; 0205h); and that handler, kept at [ESI], put back.
take_interrupt:
        push    edx
        mov     ax, 0204h
        int     31h
        mov     [edi], edx
        mov     [edi + 4], cx
        pop     edx
        mov     ax, 0205h
        mov     cx, cs
        int     31h
        ret
give_back_interrupt:
        mov     edx, [esi]
        mov     cx, [esi + 4]
        mov     ax, 0205h
        int     31h
        ret

; Copies to, from, and reads memory by linear address.
        global  dos_copy_to_linear, dos_copy_from_linear, dos_read_linear_dword
dos_copy_to_linear:                     ; (linear, from, count)
        push    esi
        push    edi
        push    es
        pushfd
        mov     edi, [esp + 20]
        mov     esi, [esp + 24]
        mov     ecx, [esp + 28]
        cli
        mov     es, [dos_low_selector]
        cld
        call    copy_by_dwords
        popfd
        pop     es
        pop     edi
        pop     esi
        ret
dos_copy_from_linear:                   ; (to, linear, count)
        push    esi
        push    edi
        push    ds
        pushfd
        mov     edi, [esp + 20]
        mov     esi, [esp + 24]
        mov     ecx, [esp + 28]
        cli
        mov     ds, [dos_low_selector]
        cld
        call    copy_by_dwords
        popfd
        pop     ds
        pop     edi
        pop     esi
        ret
copy_by_dwords:                         ; ECX bytes from DS:ESI to ES:EDI, four a move
        push    ecx
        shr     ecx, 2
        rep     movsd
        pop     ecx
        and     ecx, 3
        rep     movsb
        ret
dos_read_linear_dword:                  ; (linear)
        mov     ecx, [esp + 4]
        push    es
        mov     es, [dos_low_selector]
        mov     eax, [es:ecx]
        pop     es
        ret

; ---------------------------------------------------------------------------
; The gates of protected-mode interrupts (raw mode). On a PC the master PIC
; raises its interrupts at vectors 8-15, which are also the processor's
; exceptions: the PIC's in-service register tells the two apart. A hardware
; interrupt is served at once by its real-mode handler (real_mode.inc:
; rm_reflect), as the DOS extenders do, with the registers of the program
; kept on its own stack; that handler ends the interrupt at the PIC. The
; gates are interrupt gates and the handler is called with interrupts off,
; so no second interrupt comes in protected mode before the first is back.

        align   16
interrupt_stubs:
%assign vector 0
%rep 32
        align   16
        push    dword vector
        jmp     near interrupt_common
%assign vector vector + 1
%endrep
%assign vector 70h
%rep 8
        align   16
        push    dword vector
        jmp     near interrupt_common
%assign vector vector + 1
%endrep

interrupt_common:                       ; [esp]: the vector
        push    eax
        push    ecx
        mov     ecx, [esp + 8]
        cmp     ecx, 70h                ; the slave's lines
        jae     .reflect
        cmp     ecx, 2                  ; the NMI
        je      .reflect
        cmp     ecx, 8
        jb      .exception
        cmp     ecx, 16
        jae     .exception
        sub     ecx, 8                  ; the master's line, 0-7
        mov     al, 0Bh                 ; read the in-service register
        out     20h, al
        in      al, 20h
        mov     ah, al
        mov     al, 0Ah                 ; and the request register again after
        out     20h, al
        movzx   eax, ah
        bt      eax, ecx
        jc      .reflect
        cmp     ecx, 7                  ; vector 15, no exception: a spurious IRQ 7
        je      .done
        jmp     .exception
.done:
        pop     ecx
        pop     eax
        add     esp, 4
        iretd
.reflect:
        pop     ecx
        pop     eax
        pushad
        push    ds
        push    es
        push    fs
        push    gs
        mov     ds, [cs:data_selector]
        mov     eax, [esp + 48]         ; the vector, above 8 registers and 4 selectors
        mov     es, [dos_low_selector]
        mov     ebx, [dos_loader_info]
        mov     [es:ebx + INFO_IRQ_VECTOR], al
        mov     [irq_esp], esp
        jmp     far [rm_reflect]
.exception:
        mov     ax, [cs:data_selector]
        mov     ds, ax
        mov     es, ax
        push    dword [esp + 8]
        call    dos_crash

; Back from the real-mode handler, interrupts still off.
irq_resume:
        mov     ax, [cs:data_selector]
        mov     ss, ax
        mov     esp, [cs:irq_esp]
        mov     ds, ax
        call    note_typed_break
        lea     ebx, [esp + 52]         ; the interrupted code's EIP, CS, EFLAGS
        call    arm_break
        pop     gs
        pop     fs
        pop     es
        pop     ds
        popad
        add     esp, 4
        iretd

; A Ctrl-C or Ctrl-Break that the loader noted (INT 23h, INT 1Bh) or that
; waits in the keyboard buffer is not left until the program's next DOS
; call, which may be seconds away while it sorts: the timer's interrupt (or,
; in raw mode, any hardware interrupt) returns instead to break_trampoline,
; as if the interrupted code had called it, and the program ends its run
; there (dos_break). Only once, and only into the program's own code with
; interrupts on: never into a mode switch or a copy, which run with
; interrupts off, nor into a host's code.

; Under a host: the protected-mode handler of INT 08h, on the host's locked
; stack, passed on to the host's. Where the frame it is given is the
; interrupted code's, the break is armed there. DPMI promises no such
; frame, and HDPMI32's returns into code of its own: there the limit of
; the program's data is cut to nothing instead, so that the program's next
; access of data faults, in its own code, and the fault's handler
; (dpmi_data_fault), whose frame DPMI does describe, arms the break.
dpmi_timer:
        cmp     byte [cs:data_cut], 0   ; the data cannot be touched now
        jne     .pass
        push    ds
        push    es
        pushad
        mov     ds, [cs:data_selector]
        call    note_typed_break
        lea     ebx, [esp + 40]
        call    arm_break
        call    cut_data_limit
        popad
        pop     es                      ; each reloaded: the cut holds for them
        pop     ds
.pass:
        jmp     far [cs:old_timer]

; Under a host: the protected-mode handler of INT 23h, which DOS calls in
; real mode for a Ctrl-C it met: noted, as the loader's real-mode handler
; notes it, and the DOS call goes on (never an end of the program while the
; host passes an interrupt from real mode).
dpmi_break:
        push    es
        push    eax
        mov     es, [cs:dos_low_selector]
        mov     eax, [cs:dos_loader_info]
        mov     byte [es:eax + INFO_BREAK], 1
        pop     eax
        pop     es
        iretd

; On a break noted and not armed: the data's limit cut (DPMI 0008h), which
; takes hold at each segment register's next load (the pops of dpmi_timer
; or the host's own). Never while the host makes a real-mode call for the
; program, which reads and writes its registers through the data's
; selector. Nothing of the data is touched after the cut. DS: the data's.
cut_data_limit:
        cmp     byte [can_cut], 0
        je      .done
        cmp     byte [break_armed], 0
        jne     .done
        cmp     byte [in_real_call], 0
        jne     .done
        mov     es, [dos_low_selector]
        mov     eax, [dos_loader_info]
        cmp     byte [es:eax + INFO_BREAK], 0
        je      .done
        mov     byte [data_cut], 1
        mov     ax, 0008h
        mov     bx, [data_selector]
        xor     cx, cx
        xor     dx, dx
        int     31h
        jnc     .done
        mov     byte [data_cut], 0      ; refused: never tried again
        mov     byte [can_cut], 0
.done:
        ret

; The stack on a selector of its own, a copy of the data's (DPMI 000Bh,
; 0000h, 000Ch), so that a cut of the data's limit leaves the stack whole
; for the program and for the host; the data's limit kept, and the fault
; of the cut taken. Where the host does not allow one of these, no cut.
; DS, ES: the data's.
prepare_data_cut:
        sub     esp, 8
        mov     edi, esp
        mov     ax, 000Bh
        mov     bx, [data_selector]
        int     31h
        jc      .done
        xor     ax, ax
        mov     cx, 1
        int     31h
        jc      .done
        mov     bx, ax
        mov     ax, 000Ch
        int     31h
        jc      .done
        mov     ss, bx
        movzx   ebx, word [data_selector]
        lsl     eax, ebx
        mov     [data_limit], eax
        mov     ax, 0202h
        mov     bl, 0Dh
        int     31h
        jc      .done
        mov     [old_gp_fault], edx
        mov     [old_gp_fault + 4], cx
        mov     ax, 0203h
        mov     bl, 0Dh
        mov     cx, cs
        mov     edx, dpmi_data_fault
        int     31h
        jc      .done
        mov     byte [can_cut], 1
.done:
        add     esp, 8
        ret

; The host's exception handler of general protection faults (DPMI 0203h),
; on its locked stack: above the host's return, the error code, then the
; faulting EIP, CS, EFLAGS, ESP, SS, which it may change, back with a far
; return. A fault of the cut puts the data's limit back and each segment
; register is loaded again; where the program was in its own code with
; interrupts on (never in this runtime's, which makes mode switches and
; copies with interrupts off), it goes on at break_trampoline. Elsewhere it
; goes on where it was, and the next tick cuts again. Any other fault is
; the host's.
dpmi_data_fault:
        cmp     byte [cs:data_cut], 0
        jne     .cut
        jmp     far [cs:old_gp_fault]
.cut:
        pushad
        mov     ax, 0008h
        mov     bx, [cs:data_selector]
        mov     cx, [cs:data_limit + 2]
        mov     dx, [cs:data_limit]
        int     31h
        mov     ax, fs
        mov     fs, ax
        mov     ax, gs
        mov     gs, ax
        push    ds
        push    es
        mov     ds, [cs:data_selector]
        mov     byte [data_cut], 0
        lea     ebx, [esp + 40 + 0Ch]   ; the faulting EIP, CS, EFLAGS
        mov     eax, [ss:ebx]
        cmp     eax, runtime_code
        jb      .program
        cmp     eax, runtime_code_end
        jb      .back
.program:
        call    arm_break
.back:
        pop     es
        pop     ds
        popad
        retf

; A Ctrl-C in the BIOS's keyboard buffer, which DOS sees only at a call
; that reads the console, and only once every key typed before it is read:
; taken out of the buffer wherever it waits, behind other keys too, each
; key after it moved one place up, and noted, as INT 23h would note it.
; The keys before it stay for whoever reads them. DS: the program's.
note_typed_break:
        mov     es, [dos_low_selector]
        movzx   ecx, word [es:480h]     ; the buffer, where the BIOS says
        movzx   edx, word [es:482h]     ; (offsets in segment 40h)
        cmp     edx, ecx
        ja      .look_from_head
        mov     ecx, 1Eh                ; or where it always was
        mov     edx, 3Eh
.look_from_head:
        movzx   ebx, word [es:41Ah]
.look:
        cmp     bx, [es:41Ch]           ; the tail: no Ctrl-C waits
        je      .done
        cmp     byte [es:ebx + 400h], 3
        je      .take_out
        call    .next_place
        jmp     .look
.take_out:
        mov     edi, ebx
        call    .next_place
        cmp     bx, [es:41Ch]
        je      .cut
        mov     ax, [es:ebx + 400h]
        mov     [es:edi + 400h], ax
        jmp     .take_out
.cut:
        mov     [es:41Ch], di           ; the tail one place back
        mov     ebx, [dos_loader_info]
        mov     byte [es:ebx + INFO_BREAK], 1
.done:
        ret
; BX: the place after BX in the ring from CX up to DX.
.next_place:
        add     bx, 2
        cmp     bx, dx
        jb      .in_ring
        mov     bx, cx
.in_ring:
        ret

; SS:EBX: the interrupted code's EIP, CS, EFLAGS; DS: the program's.
arm_break:
        cmp     byte [break_armed], 0
        jne     .done
        mov     es, [dos_low_selector]
        mov     eax, [dos_loader_info]
        cmp     byte [es:eax + INFO_BREAK], 0
        je      .done
        mov     ax, cs
        cmp     [ss:ebx + 4], ax
        jne     .done
        test    dword [ss:ebx + 8], 200h
        jz      .done
        mov     eax, [ss:ebx]
        mov     [break_return], eax
        mov     dword [ss:ebx], break_trampoline
        mov     byte [break_armed], 1
.done:
        ret

break_trampoline:
        push    dword [cs:break_return]
        pushfd
        pushad
        push    ds
        push    es
        mov     ax, [cs:data_selector]
        mov     ds, ax
        mov     es, ax
        cld
        call    dos_break
        pop     es
        pop     ds
        popad
        popfd
        ret
runtime_code_end:

section .note.GNU-stack noalloc noexec nowrite progbits
