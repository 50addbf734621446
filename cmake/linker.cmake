# LLVM's linker when the machine has it: the test program and the app each link the whole back
# end with its debug information, which takes the GNU linker three times the CPU.
include(CheckLinkerFlag)
check_linker_flag(CXX -fuse-ld=lld CALDROW_HAS_LLD)
if(CALDROW_HAS_LLD)
  add_link_options(-fuse-ld=lld)
endif()

