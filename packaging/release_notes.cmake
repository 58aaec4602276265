# Turns CHANGELOG.md into the packages' release notes, in script mode:
#   cmake -DCHANGELOG=… -DVERSION=… -DMETAINFO_IN=… -DMETAINFO_OUT=… -DDEBIAN_OUT=… -DPACKAGE=… -DMAINTAINER=…
#         -P release_notes.cmake
# CHANGELOG.md holds one "## VERSION (YYYY-MM-DD)" heading per release, newest first, each followed
# by "- " items; an item goes on over lines indented by two spaces. Writes the AppStream metainfo
# (its <releases>) and the Debian changelog (items wrapped as written).
file(STRINGS "${CHANGELOG}" lines ENCODING UTF-8)

set(releases "")
set(debian "")
set(version "")
set(items "")
set(item "")
set(debianItems "")

function(escape_xml text out)
  string(REPLACE "&" "&amp;" text "${text}")
  string(REPLACE "<" "&lt;" text "${text}")
  string(REPLACE ">" "&gt;" text "${text}")
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

macro(close_item)
  if(item)
    escape_xml("${item}" xml)
    string(APPEND items "          <li>${xml}</li>\n")
  endif()
  set(item "")
endmacro()

macro(close_release)
  close_item()
  if(version)
    string(APPEND releases "    <release version=\"${version}\" date=\"${date}\">\n"
                           "      <description>\n        <ul>\n${items}        </ul>\n      </description>\n"
                           "    </release>\n")
    # RFC 2822 date at noon UTC of the release day.
    execute_process(COMMAND date -u -R -d "${date} 12:00:00" OUTPUT_VARIABLE rfcDate OUTPUT_STRIP_TRAILING_WHITESPACE
                    RESULT_VARIABLE dateFailed)
    if(dateFailed)
      message(FATAL_ERROR "CHANGELOG.md: unreadable date ${date}")
    endif()
    string(APPEND debian "${PACKAGE} (${version}) unstable; urgency=medium\n\n${debianItems}\n"
                         " -- ${MAINTAINER}  ${rfcDate}\n\n")
  endif()
  set(items "")
  set(debianItems "")
endmacro()

foreach(line IN LISTS lines)
  if(line MATCHES "^## ([0-9]+\\.[0-9]+\\.[0-9]+[^ ]*) \\(([0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9])\\)$")
    close_release()
    set(version "${CMAKE_MATCH_1}")
    set(date "${CMAKE_MATCH_2}")
  elseif(line MATCHES "^- (.+)$" AND version)
    close_item()
    set(item "${CMAKE_MATCH_1}")
    string(APPEND debianItems "  * ${CMAKE_MATCH_1}\n")
  elseif(line MATCHES "^  +(.+)$" AND item)
    string(APPEND item " ${CMAKE_MATCH_1}")
    string(APPEND debianItems "    ${CMAKE_MATCH_1}\n")
  endif()
endforeach()
close_release()

if(NOT releases)
  message(FATAL_ERROR "CHANGELOG.md has no release")
endif()
# The newest release must be the version being built: the project's version is the one truth.
string(REGEX MATCH "release version=\"([^\"]+)\"" newest "${releases}")
if(NOT CMAKE_MATCH_1 STREQUAL VERSION)
  message(FATAL_ERROR "CHANGELOG.md's newest release is ${CMAKE_MATCH_1}, the project is ${VERSION}")
endif()
set(RELEASES "${releases}")
configure_file("${METAINFO_IN}" "${METAINFO_OUT}" @ONLY)
file(WRITE "${DEBIAN_OUT}" "${debian}")
