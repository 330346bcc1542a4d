# `cmake --install` writes install_manifest.txt, the files it put in place,
# but not the folders it made for them. These rules add install_dirs.txt
# beside it, the install's folders that did not exist before it, so that
# uninstall.cmake can remove exactly those again and leave folders that
# other programs share, such as share/man/man1.
#
# Included twice by the top CMakeLists.txt: LETTERMILL_INSTALL_DIRS_STEP is
# `before` ahead of every other install rule, `after` behind them.
include(GNUInstallDirs)

if(LETTERMILL_INSTALL_DIRS_STEP STREQUAL "before")
  # Every folder an install rule writes into; check-package fails when a
  # new rule's folder is missing here, as it would stay behind.
  set(dirs ${CMAKE_INSTALL_BINDIR} ${CMAKE_INSTALL_MANDIR}/man1
      ${CMAKE_INSTALL_DATADIR}/applications ${CMAKE_INSTALL_DATADIR}/metainfo
      ${CMAKE_INSTALL_DATADIR}/doc/lettermill ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
  foreach(size 16 24 32 48 64 128 256)
    list(APPEND dirs ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps)
  endforeach()
  # The ancestors too, deepest first, once each.
  set(all)
  foreach(dir IN LISTS dirs)
    while(NOT dir STREQUAL "." AND NOT dir STREQUAL "")
      list(APPEND all ${dir})
      get_filename_component(dir ${dir} DIRECTORY)
    endwhile()
  endforeach()
  # And the prefix itself, when the install makes it.
  list(APPEND all .)
  list(REMOVE_DUPLICATES all)
  list(SORT all ORDER DESCENDING)
  install(CODE "
    set(lettermill_new_dirs)
    foreach(dir ${all})
      set(path \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}\")
      if(NOT dir STREQUAL .)
        string(APPEND path \"/\${dir}\")
      endif()
      if(NOT IS_DIRECTORY \"\${path}\")
        list(APPEND lettermill_new_dirs \"\${path}\")
      endif()
    endforeach()")
elseif(LETTERMILL_INSTALL_DIRS_STEP STREQUAL "after")
  set(record ${CMAKE_BINARY_DIR}/install_dirs.txt)
  # A second install over the first finds its folders there already: the
  # first one's record is kept for those it made that are still there.
  install(CODE "
    if(EXISTS \"${record}\")
      file(STRINGS \"${record}\" before)
      foreach(path IN LISTS before)
        if(IS_DIRECTORY \"\${path}\")
          list(APPEND lettermill_new_dirs \"\${path}\")
        endif()
      endforeach()
    endif()
    list(REMOVE_DUPLICATES lettermill_new_dirs)
    list(SORT lettermill_new_dirs ORDER DESCENDING)
    list(JOIN lettermill_new_dirs \"\\n\" text)
    file(WRITE \"${record}\" \"\${text}\")")
  configure_file(${CMAKE_CURRENT_LIST_DIR}/uninstall.cmake.in ${CMAKE_BINARY_DIR}/uninstall.cmake
                 @ONLY)
endif()
