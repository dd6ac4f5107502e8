# The Debian package: cmake --build build --target package makes
# vatix-agent_VERSION_ARCH.deb in the build directory (CPack's DEB
# generator). What goes where:
#  - /usr/lib/vatix-agent/libVatixagent.so: a JNI plugin of the launcher's
#    jar (its natives are compiled against the jar's generated headers),
#    loaded by path and linked by no one, so it lies in the package's own
#    directory rather than in the multiarch directory, which holds libraries
#    for the dynamic linker and for packages installed side by side for
#    several architectures (this one has programs in /usr/bin and cannot be).
#  - /usr/share/vatix-agent/VorelAgentHost.jar: the launcher. Class files do
#    not depend on the architecture, and Debian's Java policy puts a jar of
#    one package's own under /usr/share/PACKAGE.
#  - /usr/bin/: vatix-agent (the launcher on the installed library),
#    vatixpredict, vatixreplay; their manual pages (packaging/man/) in
#    /usr/share/man/man1/.
#  - /lib/systemd/system/vatix-agent.service: samples/vatix-agent.service.
#  - /usr/share/doc/vatix-agent/: copyright, changelog.Debian.gz, the README
#    and examples/ with every file of samples/.
#  - the maintainer scripts of packaging/debian/: the user vatix, its tree
#    /var/lib/vatix laid out by --init, the unit enabled but not started.
# The version is the one of the newest entry of packaging/debian/changelog.
set(VATIX_PACKAGING_DIR ${CMAKE_SOURCE_DIR}/packaging)
set(_vatix_changelog ${VATIX_PACKAGING_DIR}/debian/changelog)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${_vatix_changelog})
file(STRINGS ${_vatix_changelog} _vatix_changelog_head LIMIT_COUNT 1)
if(NOT _vatix_changelog_head MATCHES "^vatix-agent \\(([0-9][0-9.]*)-([0-9]+)\\) ")
  message(FATAL_ERROR "${_vatix_changelog}: the first line is not \"vatix-agent (UPSTREAM-REVISION) ...\": ${_vatix_changelog_head}")
endif()
set(VATIX_PACKAGE_UPSTREAM_VERSION ${CMAKE_MATCH_1})
set(VATIX_PACKAGE_REVISION ${CMAKE_MATCH_2})

set(VATIX_PACKAGE_MAINTAINER "libVatixagent maintainers <maintainers@users.noreply.c-seed-cc7a52f0.example>"
  CACHE STRING "The Maintainer field of the Debian package")

# Debian wants the changelog, the manual pages and large documents
# compressed at the highest level and without a name or time in the gzip
# header, so that the same text gives the same file.
find_program(VATIX_GZIP gzip REQUIRED)
set(_vatix_package_docs ${CMAKE_BINARY_DIR}/packaging)
set(_vatix_man_pages vatix-agent.1 vatixpredict.1 vatixreplay.1)
set(_vatix_compressed "")
foreach(doc changelog.Debian README.md ${_vatix_man_pages})
  if(doc STREQUAL changelog.Debian)
    set(from ${_vatix_changelog})
  elseif(doc STREQUAL README.md)
    set(from ${CMAKE_SOURCE_DIR}/README.md)
  else()
    set(from ${VATIX_PACKAGING_DIR}/man/${doc})
  endif()
  add_custom_command(OUTPUT ${_vatix_package_docs}/${doc}.gz
    COMMAND ${CMAKE_COMMAND} -E make_directory ${_vatix_package_docs}
    COMMAND ${VATIX_GZIP} -9n -c ${from} > ${_vatix_package_docs}/${doc}.gz
    DEPENDS ${from}
    VERBATIM)
  list(APPEND _vatix_compressed ${_vatix_package_docs}/${doc}.gz)
endforeach()
add_custom_target(vatix_package_docs ALL DEPENDS ${_vatix_compressed})

# The library is loaded with dlopen and never run, so it is not executable.
install(TARGETS Vatixagent LIBRARY DESTINATION lib/vatix-agent
  PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
install_jar(VorelAgentHost DESTINATION share/vatix-agent)
install(TARGETS vatixpredict vatixreplay RUNTIME DESTINATION bin)
install(PROGRAMS ${VATIX_PACKAGING_DIR}/vatix-agent DESTINATION bin)
# systemd's directory for the units of packages, outside the prefix.
install(FILES ${CMAKE_SOURCE_DIR}/samples/vatix-agent.service DESTINATION /lib/systemd/system)
install(FILES ${VATIX_PACKAGING_DIR}/debian/copyright ${_vatix_package_docs}/changelog.Debian.gz
              ${_vatix_package_docs}/README.md.gz
  DESTINATION share/doc/vatix-agent)
list(TRANSFORM _vatix_man_pages APPEND .gz)
list(TRANSFORM _vatix_man_pages PREPEND ${_vatix_package_docs}/)
install(FILES ${_vatix_man_pages} DESTINATION share/man/man1)
install(DIRECTORY ${CMAKE_SOURCE_DIR}/samples/ DESTINATION share/doc/vatix-agent/examples)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME vatix-agent)
set(CPACK_PACKAGE_VERSION ${VATIX_PACKAGE_UPSTREAM_VERSION})
set(CPACK_DEBIAN_PACKAGE_RELEASE ${VATIX_PACKAGE_REVISION})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_PACKAGE_CONTACT ${VATIX_PACKAGE_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${VATIX_PACKAGE_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_SECTION admin)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "resource-exhaustion prediction agent for Linux")
# Debian's extended description: lines of at most 80 characters, as they are.
set(CPACK_PACKAGE_DESCRIPTION [[
libVatixagent samples the process table, swap, file handles and the space
and inodes of every file system, fits regression models to a sliding window
of samples of each, and warns before a resource runs out, naming the
processes that hold most of it.

This package holds the agent library with its Java launcher, run as the
systemd service vatix-agent under the system user vatix with a Prometheus
endpoint on 127.0.0.1:9891, and the offline tools vatixpredict and
vatixreplay.]])
# The Java runtime runs the launcher (class files of Java 17); BLAS is
# whichever provider the alternatives select. dpkg-shlibdeps adds the C
# library, the C++ runtime and LAPACK, the last through its alternatives
# too (liblapack3 | liblapack.so.3). The jars that --web-config loads
# (SnakeYAML, Bouncy Castle) are the ones the launcher's manifest names in
# /usr/share/java.
set(CPACK_DEBIAN_PACKAGE_DEPENDS
  "default-jre-headless (>= 2:1.17) | java17-runtime-headless, libblas3 | libblas.so.3, adduser, libyaml-snake-java, libbcprov-java, libbcpkix-java, libbcutil-java")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS gnuplot-nox)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
  ${VATIX_PACKAGING_DIR}/debian/postinst ${VATIX_PACKAGING_DIR}/debian/prerm ${VATIX_PACKAGING_DIR}/debian/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR})
include(CPack)
