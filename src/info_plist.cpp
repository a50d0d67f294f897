// The information property list travels inside the executable: it gives the agent the host
// application's identity towards the music service. On Linux it is the ELF section .info_plist;
// on macOS the linker places it in __TEXT,__info_plist.
#if defined(__ELF__) && defined(SONOVEL_INFO_PLIST_PATH)
__asm__(
    ".pushsection .info_plist,\"a\",@progbits\n"
    ".incbin \"" SONOVEL_INFO_PLIST_PATH
    "\"\n"
    ".popsection\n");
#endif
