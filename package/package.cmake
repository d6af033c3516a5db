# The Debian package of the program folder (make package: cpack -G DEB in the build folder).
# The folder's install rules put it under /opt/qrnsp; the maintainer scripts of this folder
# give it a main database on the first install and keep it on upgrades.
set(QRN_PACKAGE_DIR "/opt/qrnsp")

# Depends on the packages marked "runtime" in scripts/deps.list, the list install-deps uses.
file(STRINGS "${PROJECT_SOURCE_DIR}/scripts/deps.list" deps_lines REGEX "^[^#]")
set(runtime_deps "")
foreach(line IN LISTS deps_lines)
  string(REGEX MATCHALL "[^ \t]+" words "${line}")
  list(POP_FRONT words name)
  if("runtime" IN_LIST words)
    list(APPEND runtime_deps "${name}")
  endif()
endforeach()
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${PROJECT_SOURCE_DIR}/scripts/deps.list")
list(JOIN runtime_deps ", " CPACK_DEBIAN_PACKAGE_DEPENDS)

# The maintainer scripts with the program folder filled in.
foreach(script postinst prerm postrm)
  configure_file("${CMAKE_CURRENT_LIST_DIR}/${script}.in" "${CMAKE_BINARY_DIR}/package/${script}"
                 @ONLY FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ
                 GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
endforeach()
file(WRITE "${CMAKE_BINARY_DIR}/package/conffiles" "${QRN_PACKAGE_DIR}/ulvdefaults.ini\n")

set(CPACK_GENERATOR "DEB")
set(CPACK_PACKAGE_NAME "qrnsp")
set(CPACK_PACKAGE_VENDOR "Qembra")
set(CPACK_PACKAGE_CONTACT "Qembra gateway server developers <qrnsp@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Qembra gateway server (qrnsp) with its console and watchdog")
set(CPACK_PACKAGING_INSTALL_PREFIX "${QRN_PACKAGE_DIR}")
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION "net")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS OFF)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    "${CMAKE_BINARY_DIR}/package/postinst;${CMAKE_BINARY_DIR}/package/prerm;${CMAKE_BINARY_DIR}/package/postrm;${CMAKE_BINARY_DIR}/package/conffiles")
# The service units, filled in for the program folder, go to /lib/systemd/system (not
# enabled); the package's staging folder gets them after the install rules ran.
set(CPACK_QRN_UNIT_TEMPLATES "${PROJECT_SOURCE_DIR}/systemd")
set(CPACK_QRN_PACKAGE_DIR "${QRN_PACKAGE_DIR}")
set(CPACK_QRN_PACKAGE_SOURCE "${CMAKE_CURRENT_LIST_DIR}")
set(CPACK_PRE_BUILD_SCRIPTS "${CMAKE_CURRENT_LIST_DIR}/units.cmake")
include(CPack)
