# The Debian package, made by `cpack` in the build directory (see
# scripts/package). Its architecture is the target's, not the build
# machine's; a fully static build depends on nothing, a dynamic one on what
# dpkg-shlibdeps finds.

if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64)$")
  set(deb_arch amd64)
elseif(CMAKE_SYSTEM_PROCESSOR MATCHES "^(aarch64|arm64)$")
  set(deb_arch arm64)
elseif(CMAKE_SYSTEM_PROCESSOR MATCHES "^arm")
  set(deb_arch armhf)
else()
  message(STATUS "no Debian architecture known for ${CMAKE_SYSTEM_PROCESSOR}: cpack makes no package")
  return()
endif()

# The package's version: the project's, or a later one for a rebuild
# (scripts/package-test makes one to test upgrades).
set(MERIK_PACKAGE_VERSION ${PROJECT_VERSION} CACHE STRING "Version of the Debian package")

# Debian wants a changelog in every package's documentation. Its date, like
# every time stamp in the package, is SOURCE_DATE_EPOCH when that is set
# (scripts/package sets it to the commit's time), so that a rebuild of the
# same commit gives the same bytes.
string(TIMESTAMP changelog_date "%a, %d %b %Y %H:%M:%S +0000" UTC)
set(MERIK_MAINTAINER "merik developers <maintainers@merik.example.org>" CACHE STRING
    "Maintainer of the Debian package: a name and an address")
file(WRITE ${CMAKE_BINARY_DIR}/changelog
     "merik (${MERIK_PACKAGE_VERSION}) unstable; urgency=medium\n\n"
     "  * Release ${MERIK_PACKAGE_VERSION}.\n\n"
     " -- ${MERIK_MAINTAINER}  ${changelog_date}\n")
execute_process(COMMAND gzip -9 -n -c ${CMAKE_BINARY_DIR}/changelog
                OUTPUT_FILE ${CMAKE_BINARY_DIR}/changelog.gz COMMAND_ERROR_IS_FATAL ANY)
install(FILES ${CMAKE_BINARY_DIR}/changelog.gz DESTINATION ${CMAKE_INSTALL_DOCDIR})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME merik)
set(CPACK_PACKAGE_VERSION ${MERIK_PACKAGE_VERSION})
set(CPACK_PACKAGE_CONTACT "${MERIK_MAINTAINER}")
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${deb_arch})
set(CPACK_DEBIAN_PACKAGE_SECTION admin)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${MERIK_MAINTAINER}")
# The summary line, and the long description that CPack wraps and indents.
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "tools for the vending keys of an STS security module")
set(CPACK_PACKAGE_DESCRIPTION [[
merik-keyprn lists the vending keys held by an STS prepayment security
module, merik-keyreq has the module
turn a key management centre's public key into a key-load request, and
merik-load feeds the centre's response into the module. The module is
attached as a USB serial device, or reached over a Unix-domain socket or
TCP. merik-sim simulates a module and a key management centre for trials.
merik-watch (systemd units, not enabled) lists the keys on a schedule for
the Prometheus node exporter and alerts on missing keys.]])
# The key watch is a Python 3 program; hosts managed with Ansible have
# Python 3 anyway. The watch publishes for the node exporter, which a host
# without monitoring goes without. The maintainer scripts have systemd read
# the units again after an install, an upgrade or a removal, stop the watch on
# removal and remove its state on purge.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "python3")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "prometheus-node-exporter")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${CMAKE_SOURCE_DIR}/cmake/debian/prerm ${CMAKE_SOURCE_DIR}/cmake/debian/postinst
                                       ${CMAKE_SOURCE_DIR}/cmake/debian/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# The Ansible collection's modules begin with #!/usr/bin/python, as Ansible's
# modules do: Ansible runs them with the managed host's interpreter, never
# through that line.
string(CONCAT overrides
              "# The Ansible collection's modules: Ansible runs them with the managed host's Python\n"
              "# (ansible_python_interpreter); the #!/usr/bin/python line is Ansible's convention.\n"
              "merik: unusual-interpreter /usr/bin/python "
              "[usr/share/ansible/collections/ansible_collections/merik/keys/plugins/modules/*]\n")
if(MERIK_STATIC)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS OFF)
  # Static on purpose: the programs run on whatever C library the host has.
  string(APPEND overrides "# Linked statically on purpose (MERIK_STATIC): the programs run on any Linux host\n"
                "# of this architecture, whatever C library it has, and depend on nothing.\n")
  foreach(program merik-keyprn merik-keyreq merik-load merik-sim)
    string(APPEND overrides "merik: statically-linked-binary [usr/bin/${program}]\n")
  endforeach()
else()
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
endif()
file(WRITE ${CMAKE_BINARY_DIR}/lintian-overrides "${overrides}")
# For the package only, not for `cmake --install`.
install(FILES ${CMAKE_BINARY_DIR}/lintian-overrides DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides
        RENAME merik COMPONENT deb EXCLUDE_FROM_ALL)
# What `cmake --install` installs (the programs, the man pages and the
# documentation; no test or benchmark is installed), and the package's own files.
set(CPACK_INSTALL_CMAKE_PROJECTS "${CMAKE_BINARY_DIR};${PROJECT_NAME};ALL;/;${CMAKE_BINARY_DIR};${PROJECT_NAME};deb;/")
include(CPack)
