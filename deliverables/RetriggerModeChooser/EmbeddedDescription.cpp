// The module description travels inside the module file as an ELF note:
// owner "GMPXML", type 1 (the resource id), descriptor = uint32 language 1033
// followed by the UTF-8 document. The note sits in an allocated section, so the
// linker places it in a PT_NOTE segment where a host finds it in the loaded
// file without any exported symbol.
asm(R"(
    .pushsection .note.GMPXML, "a", @note
    .balign 4
    .long 7                                  /* owner size, "GMPXML" and its zero */
    .long 2f - 1f                            /* descriptor size */
    .long 1                                  /* type: resource id 1 */
    .asciz "GMPXML"
    .balign 4
1:  .long 1033                               /* language */
    .incbin ")" KVX_DESCRIPTION_FILE R"("
2:  .balign 4
    .popsection
)");
