# CPack pre-build script: the service unit templates with the program folder and the
# watchdog's name filled in, into /lib/systemd/system of the package.
foreach(unit qrnsp.service QRNGUARD.service)
  file(READ "${CPACK_QRN_UNIT_TEMPLATES}/${unit}" text)
  string(REPLACE "@PROGRAM_DIR@" "${CPACK_QRN_PACKAGE_DIR}" text "${text}")
  string(REPLACE "@GUARD_PROGRAM@" "dravik" text "${text}")
  file(WRITE "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/lib/systemd/system/${unit}" "${text}")
endforeach()
# The lock folder of the embedded engine, made at boot.
configure_file("${CPACK_QRN_PACKAGE_SOURCE}/tmpfiles.conf"
               "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/usr/lib/tmpfiles.d/qrnsp.conf" COPYONLY)
