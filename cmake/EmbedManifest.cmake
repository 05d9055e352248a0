# zorvex_embed_manifest(TARGET) embeds utf8-code-page.manifest in the Windows
# executable TARGET. The tool opens images and writes files with the narrow C
# calls, which take names in the process's ANSI code page; the manifest makes
# that code page UTF-8, so that every name can be opened. Windows before 10
# version 1903 ignores it. Elsewhere the function does nothing.
#
# Include this file from the top-level CMakeLists.txt: the resource compiler
# has to be enabled there.
include_guard(GLOBAL)

if(WIN32 AND NOT MSVC)
  enable_language(RC)
endif()

function(zorvex_embed_manifest target)
  set(manifest ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/utf8-code-page.manifest)
  if(NOT WIN32)
    return()
  endif()
  if(MSVC)
    # The MSVC tools merge a listed .manifest into the one they embed.
    target_sources(${target} PRIVATE ${manifest})
    return()
  endif()
  # Resource 1 of type RT_MANIFEST (24) is the one the loader reads for an
  # executable.
  set(rc ${CMAKE_BINARY_DIR}/manifest/utf8-code-page.rc)
  file(CONFIGURE OUTPUT ${rc} CONTENT "1 24 \"${manifest}\"\n")
  target_sources(${target} PRIVATE ${rc})
  # The resource compiler's dependency scan does not see the manifest.
  set_source_files_properties(${rc} PROPERTIES OBJECT_DEPENDS ${manifest})
endfunction()
