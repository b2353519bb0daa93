# The Windows zip (cpack -G ZIP, or the "package" target): twinsweep.exe,
# twinsweep-scan.exe, the DLLs they load (Qt's and the tool chain's runtime), and the Qt plugins the window
# loads at run time, all in one folder, so that it runs without Qt installed.
get_target_property(twinsweep_qt_core_dll Qt6::Core IMPORTED_LOCATION_RELEASE)
if(NOT twinsweep_qt_core_dll)
  get_target_property(twinsweep_qt_core_dll Qt6::Core IMPORTED_LOCATION)
endif()
get_filename_component(twinsweep_qt_core_dll "${twinsweep_qt_core_dll}" REALPATH)
get_filename_component(twinsweep_qt_bin "${twinsweep_qt_core_dll}" DIRECTORY)
get_filename_component(twinsweep_qt_plugins "${twinsweep_qt_bin}/../plugins" ABSOLUTE)

# The tool chain's runtime DLLs (libstdc++, libgcc, winpthread).
execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libstdc++-6.dll
                OUTPUT_VARIABLE twinsweep_libstdcxx OUTPUT_STRIP_TRAILING_WHITESPACE)
execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libwinpthread-1.dll
                OUTPUT_VARIABLE twinsweep_winpthread OUTPUT_STRIP_TRAILING_WHITESPACE)
get_filename_component(twinsweep_libstdcxx "${twinsweep_libstdcxx}" REALPATH)
get_filename_component(twinsweep_winpthread "${twinsweep_winpthread}" REALPATH)
get_filename_component(twinsweep_runtime_dir1 "${twinsweep_libstdcxx}" DIRECTORY)
get_filename_component(twinsweep_runtime_dir2 "${twinsweep_winpthread}" DIRECTORY)
set(TWINSWEEP_WIN_DLL_DIRS ${twinsweep_qt_bin} ${twinsweep_runtime_dir1} ${twinsweep_runtime_dir2}
    CACHE INTERNAL "Folders of the DLLs the Windows programs load")

install(TARGETS twinsweep twinsweep-scan RUNTIME DESTINATION .)
# Every DLL the programs and plugins load beyond Windows' own (named here: the
# import tables name them in lower case, which a Linux file system does not match).
install(FILES ${twinsweep_qt_bin}/Qt6Core.dll ${twinsweep_qt_bin}/Qt6Gui.dll ${twinsweep_qt_bin}/Qt6Widgets.dll
              ${twinsweep_libstdcxx} ${twinsweep_runtime_dir1}/libgcc_s_seh-1.dll ${twinsweep_winpthread}
        DESTINATION .)
# Plugins: the platform (the window itself), the native style, and the image
# formats the details pane shows.
install(FILES ${twinsweep_qt_plugins}/platforms/qwindows.dll DESTINATION platforms)
install(FILES ${twinsweep_qt_plugins}/styles/qwindowsvistastyle.dll DESTINATION styles)
foreach(format qjpeg qgif qico)
  if(EXISTS ${twinsweep_qt_plugins}/imageformats/${format}.dll)
    install(FILES ${twinsweep_qt_plugins}/imageformats/${format}.dll DESTINATION imageformats)
  endif()
endforeach()
install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/packaging/copyright DESTINATION .)

set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_NAME Twinsweep)
set(CPACK_SYSTEM_NAME win64)
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
set(CPACK_STRIP_FILES ON)
include(CPack)
