# What `cmake --install` puts where: the programs in bin/; in share/doc/merik/
# the README, docs/ and the copyright file; in share/merik/ what a site copies
# and uses (the examples, the settings template, and with the watch its
# wanted-keys template and alert rules), outside share/doc, which hosts often
# leave out (dpkg's path-exclude=/usr/share/doc/*); and the Ansible collection
# where Ansible finds it without any setting.

install(TARGETS merik-keyprn merik-keyreq merik-load merik-sim RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

# The copyright file in Debian's machine-readable form, made from LICENSE so
# that the licence text lives in one place.
file(STRINGS ${CMAKE_SOURCE_DIR}/LICENSE license_lines)
list(SUBLIST license_lines 4 -1 license_body)
set(copyright "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"
              "Upstream-Name: ${PROJECT_NAME}\n\n"
              "Files: *\n"
              "Copyright: 2026 The merik developers\n"
              "License: Expat\n")
foreach(line IN LISTS license_body)
  if(line STREQUAL "")
    string(APPEND copyright " .\n")
  else()
    string(APPEND copyright " ${line}\n")
  endif()
endforeach()
string(JOIN "" copyright ${copyright})
file(WRITE ${CMAKE_BINARY_DIR}/copyright "${copyright}")

install(FILES README.md ${CMAKE_BINARY_DIR}/copyright DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(DIRECTORY docs/ DESTINATION ${CMAKE_INSTALL_DOCDIR}/docs)
install(FILES examples/kmc-public-key.txt examples/sim-keys.toml examples/simulator-keys.ini
        DESTINATION ${CMAKE_INSTALL_DATADIR}/merik/examples)
install(FILES examples/etc/merik.toml DESTINATION ${CMAKE_INSTALL_DATADIR}/merik/examples/etc)
# The Ansible collection merik.keys in one of the places Ansible searches by
# default (/usr/share/ansible/collections); its tests stay with the sources
# (scripts/fleet-test runs them).
install(DIRECTORY fleet/ansible_collections/merik/keys/
        DESTINATION ${CMAKE_INSTALL_DATADIR}/ansible/collections/ansible_collections/merik/keys
        PATTERN tests EXCLUDE PATTERN __pycache__ EXCLUDE)
