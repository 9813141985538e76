# Settings of a release build (scripts/release): build paths kept out of the programs, and the
# Windows programs and installer signed with Authenticode by a command the release names.
#   QXFLASH_REPRODUCIBLE       map the source and build folders to "." in debug data and __FILE__
#   QXFLASH_AUTHENTICODE_SIGN  a command that signs the PE file it is given in place (empty: none)
option(QXFLASH_REPRODUCIBLE "Keep the build's own folders out of its outputs" OFF)
set(QXFLASH_AUTHENTICODE_SIGN "" CACHE STRING "Command that signs a Windows program in place")

function(qxflash_reproducible_settings target)
  if(QXFLASH_REPRODUCIBLE AND CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
    target_compile_options(${target} PRIVATE -ffile-prefix-map=${PROJECT_SOURCE_DIR}=.
                                             -ffile-prefix-map=${PROJECT_BINARY_DIR}=.)
  endif()
endfunction()

# Signs TARGET's file after each link, when the build names a signing command.
function(qxflash_authenticode_sign target)
  if(NOT QXFLASH_AUTHENTICODE_SIGN STREQUAL "")
    add_custom_command(TARGET ${target} POST_BUILD
      COMMAND ${QXFLASH_AUTHENTICODE_SIGN} $<TARGET_FILE:${target}>
      VERBATIM)
  endif()
endfunction()
