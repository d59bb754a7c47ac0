/* The program's flat 32-bit image, as the loader (loader.asm) takes it: at
   offset 0 of its own segments, the header first, then code and data as
   they are in the file; the zeroed data and the stack follow in memory
   only, and the heap begins where they end. */
OUTPUT_FORMAT("elf32-i386")
ENTRY(_start)

SECTIONS
{
    . = 0;
    .image_header : { KEEP(*(.image_header)) }
    .text : { *(.text .text.*) }
    .rodata : { *(.rodata .rodata.*) }
    .init_array : {
        __init_array_start = .;
        KEEP(*(SORT(.init_array.*)))
        KEEP(*(.init_array))
        __init_array_end = .;
    }
    /* Data in pages of its own: a write near code makes an emulator's
       translated code be made again. */
    . = ALIGN(4096);
    .data : { *(.data .data.*) }
    .bss (NOLOAD) : ALIGN(16) {
        __bss_start = .;
        *(.bss .bss.*)
        *(COMMON)
        /* Cleared a dword at a time at start-up. */
        . = ALIGN(4);
        __bss_end = .;
    }
    .stack (NOLOAD) : ALIGN(16) {
        . += 64K;
        __stack_top = .;
    }
    __image_memory_end = ALIGN(16);
    /DISCARD/ : { *(.comment) *(.note*) *(.eh_frame*) *(.gnu.*) *(.fini_array*) *(.dtors*) }
}
