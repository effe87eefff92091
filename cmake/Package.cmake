# The Debian package: what it holds beside the programs (the manual page and the changelog,
# compressed as Debian keeps them, and the licence as the copyright file), and its control data.
# scripts/package builds it with cpack.
find_program(QV_GZIP gzip REQUIRED)
set(qv_doc_dir ${PROJECT_BINARY_DIR}/doc)
add_custom_command(
  OUTPUT ${qv_doc_dir}/quorvel.1.gz ${qv_doc_dir}/changelog.gz
  COMMAND ${CMAKE_COMMAND} -E make_directory ${qv_doc_dir}
  COMMAND ${QV_GZIP} -9nc ${PROJECT_SOURCE_DIR}/doc/quorvel.1 > ${qv_doc_dir}/quorvel.1.gz
  COMMAND ${QV_GZIP} -9nc ${PROJECT_SOURCE_DIR}/doc/changelog > ${qv_doc_dir}/changelog.gz
  DEPENDS ${PROJECT_SOURCE_DIR}/doc/quorvel.1 ${PROJECT_SOURCE_DIR}/doc/changelog
  VERBATIM)
add_custom_target(qv_compressed_docs ALL DEPENDS ${qv_doc_dir}/quorvel.1.gz
                                                 ${qv_doc_dir}/changelog.gz)
install(FILES ${qv_doc_dir}/quorvel.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${qv_doc_dir}/changelog.gz DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(FILES LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR} RENAME copyright)

set(QV_PACKAGE_MAINTAINER "Quorvel developers <developers@quorvel.invalid>"
    CACHE STRING "The Debian package's Maintainer field")
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME quorvel)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "split a ZIP archive into smaller ZIP archives")
# cpack puts the summary first; these are the lines below it.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "Quorvel splits one ZIP archive into chunks no larger than a size asked for,
each chunk a complete ZIP archive, together holding every entry byte for byte.
It proves the split before it deletes the archive (unless told to keep it),
and brings its own small command interpreter and archiver.")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${QV_PACKAGE_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The run-time dependencies are read from the programs themselves (dpkg-shlibdeps).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
include(CPack)
