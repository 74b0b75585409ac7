# What a Windows program of this build needs beside it to start: the MinGW runtime, the Qt, POCO,
# OpenSSL and SQLite libraries of the third-party set (scripts/windows-deps.sh), Qt's platform
# plug-ins (windows for the screen, offscreen for runs without one), the windowsvista style, a
# qt.conf that makes the program's folder Qt's prefix, and a font for the offscreen plug-in (without
# one it draws text as empty boxes).
#
#   bl_windows_runtime(<folder>)   copies all of it into <folder>, at configure time (none of it is
#                                  built here)
function(bl_windows_runtime folder)
  set(deps ${BL_WINDOWS_DEPS})
  set(mingw_gcc /usr/lib/gcc/x86_64-w64-mingw32/12-posix)
  file(GLOB dlls
    ${mingw_gcc}/libstdc++-6.dll ${mingw_gcc}/libgcc_s_seh-1.dll
    /usr/x86_64-w64-mingw32/lib/libwinpthread-1.dll
    ${deps}/qt/bin/Qt6Core.dll ${deps}/qt/bin/Qt6Gui.dll ${deps}/qt/bin/Qt6Widgets.dll
    ${deps}/poco/bin/*.dll
    ${deps}/openssl/bin/*.dll
    ${deps}/sqlite/bin/sqlite3.dll)
  file(COPY ${dlls} DESTINATION ${folder})
  file(COPY ${deps}/qt/plugins/platforms/qwindows.dll ${deps}/qt/plugins/platforms/qoffscreen.dll
    DESTINATION ${folder}/platforms)
  file(GLOB styles ${deps}/qt/plugins/styles/*.dll)
  if(styles)
    file(COPY ${styles} DESTINATION ${folder}/styles)
  endif()
  file(COPY /usr/share/fonts/truetype/dejavu/DejaVuSans.ttf DESTINATION ${folder}/lib/fonts)
  file(WRITE ${folder}/qt.conf "[Paths]\nPrefix=.\nPlugins=.\n")
endfunction()
