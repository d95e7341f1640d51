# marovel_windows_resources(TARGET NAME name DESCRIPTION text [WINDOW])
# gives a Windows program its resources (src/res/windows_program.rc.in):
# the icon, a version record of its own (its description, name.exe as the
# original file name, the project's version) and a manifest made from the
# project's version. WINDOW adds what a program with windows needs: common
# controls 6 (visual styles) and per-monitor DPI awareness (v2), so that the
# dialog manager lays the window out at each monitor's own scale.
function(marovel_windows_resources target)
  cmake_parse_arguments(R "WINDOW" "NAME;DESCRIPTION" "" ${ARGN})
  if(NOT R_NAME OR NOT R_DESCRIPTION)
    message(FATAL_ERROR "marovel_windows_resources(${target}): NAME and DESCRIPTION are needed")
  endif()
  # A version record and a manifest take four numbers; missing ones are 0.
  set(parts)
  foreach(part MAJOR MINOR PATCH TWEAK)
    if("${PROJECT_VERSION_${part}}" STREQUAL "")
      list(APPEND parts 0)
    else()
      list(APPEND parts ${PROJECT_VERSION_${part}})
    endif()
  endforeach()
  list(JOIN parts "," MAROVEL_VERSION_COMMAS)
  list(JOIN parts "." MAROVEL_VERSION_QUAD)
  set(MAROVEL_PROGRAM_NAME ${R_NAME})
  set(MAROVEL_PROGRAM_DESCRIPTION ${R_DESCRIPTION})
  set(MAROVEL_MANIFEST_WINDOW_SETTINGS "")
  set(MAROVEL_MANIFEST_DEPENDENCIES "")
  if(R_WINDOW)
    # dpiAware for systems before Windows 10 1607; dpiAwareness after, where
    # PerMonitorV2 also scales the dialog and its font when the window moves
    # to a monitor of another scale.
    string(CONCAT MAROVEL_MANIFEST_WINDOW_SETTINGS
      "      <dpiAware xmlns=\"http://schemas.microsoft.com/SMI/2005/WindowsSettings\">true/pm</dpiAware>\n"
      "      <dpiAwareness xmlns=\"http://schemas.microsoft.com/SMI/2016/WindowsSettings\">PerMonitorV2, PerMonitor</dpiAwareness>")
    string(CONCAT MAROVEL_MANIFEST_DEPENDENCIES
      "  <dependency>\n"
      "    <dependentAssembly>\n"
      "      <assemblyIdentity type=\"win32\" name=\"Microsoft.Windows.Common-Controls\" version=\"6.0.0.0\"\n"
      "                        processorArchitecture=\"amd64\" publicKeyToken=\"6595b64144ccf1df\" language=\"*\"/>\n"
      "    </dependentAssembly>\n"
      "  </dependency>")
  endif()

  set(res ${PROJECT_SOURCE_DIR}/src/res)
  set(out ${PROJECT_BINARY_DIR}/generated/windows-resources/${target})
  configure_file(${res}/windows_program.manifest.in ${out}/${R_NAME}.manifest @ONLY)
  configure_file(${res}/windows_program.rc.in ${out}/resources.rc @ONLY)
  target_sources(${target} PRIVATE ${out}/resources.rc)
  # windres finds the icon and the manifest on its include path.
  set_source_files_properties(${out}/resources.rc PROPERTIES
    INCLUDE_DIRECTORIES "${res};${out}"
    OBJECT_DEPENDS "${res}/icons/marovel.ico;${out}/${R_NAME}.manifest")
endfunction()
