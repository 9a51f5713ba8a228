# The browser bridge for every user of the machine: the native messaging host manifests in the
# folders where Chromium and Firefox read hosts installed for the whole system,
# naming torvik-native-host in libexec/torvik. The host's name and the extensions allowed to
# start it are read from the program's own registration code, so these files and the ones
# "Torvik --install-browser-bridge" writes for one user always agree.
# The folders are outside the install prefix, so they are written only for an install into
# /usr (the Debian package) unless TORVIK_SYSTEM_BROWSER_BRIDGE says otherwise. Google Chrome
# reads system hosts only below /etc/opt, which belongs to programs in /opt and not to a
# distribution package; its users register the bridge with --install-browser-bridge.
if(CMAKE_INSTALL_PREFIX STREQUAL "/usr")
  set(torvik_system_bridge_default ON)
else()
  set(torvik_system_bridge_default OFF)
endif()
option(TORVIK_SYSTEM_BROWSER_BRIDGE
       "Install the browser bridge's host manifests in the browsers' system folders"
       ${torvik_system_bridge_default})

if(TARGET torvik-native-host AND TORVIK_SYSTEM_BROWSER_BRIDGE)
  set(bridge_header ${PROJECT_SOURCE_DIR}/src/monitor/BrowserBridgeInstaller.h)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${bridge_header})
  file(READ ${bridge_header} bridge_text)
  foreach(constant kBridgeHostName kChromiumExtensionId kFirefoxExtensionId)
    if(NOT bridge_text MATCHES "${constant} = \"([^\"]+)\"")
      message(FATAL_ERROR "${constant} not found in ${bridge_header}")
    endif()
    set(${constant} ${CMAKE_MATCH_1})
  endforeach()
  set(bridge_host ${CMAKE_INSTALL_FULL_LIBEXECDIR}/torvik/torvik-native-host)
  set(bridge_out ${PROJECT_BINARY_DIR}/native-messaging-hosts)
  # The same text, field by field, as BridgeManifestText writes.
  foreach(kind chromium firefox)
    if(kind STREQUAL "firefox")
      set(bridge_allowed "  \"allowed_extensions\": [\"${kFirefoxExtensionId}\"]")
    else()
      set(bridge_allowed "  \"allowed_origins\": [\"chrome-extension://${kChromiumExtensionId}/\"]")
    endif()
    file(WRITE ${bridge_out}/${kind}/${kBridgeHostName}.json
"{
  \"name\": \"${kBridgeHostName}\",
  \"description\": \"Torvik browser bridge\",
  \"path\": \"${bridge_host}\",
  \"type\": \"stdio\",
${bridge_allowed}
}
")
  endforeach()
  set(TORVIK_BRIDGE_CONFFILES /etc/chromium/native-messaging-hosts/${kBridgeHostName}.json)
  install(FILES ${bridge_out}/chromium/${kBridgeHostName}.json
          DESTINATION /etc/chromium/native-messaging-hosts)
  install(FILES ${bridge_out}/firefox/${kBridgeHostName}.json
          DESTINATION /usr/lib/mozilla/native-messaging-hosts)
endif()
