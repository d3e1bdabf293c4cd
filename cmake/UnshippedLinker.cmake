# What does not ship (the test programs, their stand-in programs, the benchmarks, the tools and
# liborvalo_core_exported.so, which they link) is linked with LLVM's lld where the compiler can use
# it: it links the 250 MB core library in about a third of GNU ld's processor time and a tenth of
# its wall time (it writes the compressed debug sections on every processor), and the many test
# programs likewise. Links are not cached, so a cold CI build pays for each of them.
# What ships (bin/orvalo, liborvalo_core.so, the bridge libraries) is linked by the system's
# linker as before. -DORVALO_LLD=OFF links everything with it.
include(CheckLinkerFlag)
option(ORVALO_LLD "link the targets that do not ship with lld when the compiler can" ON)
if(ORVALO_LLD)
  check_linker_flag(CXX -fuse-ld=lld ORVALO_HAVE_LLD)
endif()

# For the targets of one folder and its subfolders declared after the call.
function(orvalo_unshipped_folder)
  if(ORVALO_LLD AND ORVALO_HAVE_LLD)
    add_link_options(-fuse-ld=lld)
  endif()
endfunction()

# For one target.
function(orvalo_unshipped_target target)
  if(ORVALO_LLD AND ORVALO_HAVE_LLD)
    target_link_options(${target} PRIVATE -fuse-ld=lld)
  endif()
endfunction()
