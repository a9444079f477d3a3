# Deployment values, fixed at build time. An operator building for a live
# deployment sets these on the cmake command line (-DWLK_WEB_BASE_URL=...).
set(WLK_WEB_BASE_URL      "https://www.wendlewick.example"      CACHE STRING "Game web site: account server and news")
set(WLK_WWW_BASE_URL      "https://www.wendlewick.example"      CACHE STRING "Web site under its www host name: first mirror-list source")
set(WLK_CONTENT_BASE_URL  "https://content.wendlewick.example"  CACHE STRING "Content host: mirror list and patch manifest")
set(WLK_DOWNLOAD_BASE_URL "https://download.wendlewick.example" CACHE STRING "Download host: mirror-list fallback and update feed")
set(WLK_STATUS_PAGE_URL   "https://www.wendlewick.example/status" CACHE STRING "Service status page shown when an update check fails")
# A relative bundle is looked up beside the program: Windows has no system PEM bundle, so the
# Windows build carries its own (scripts/build-windows copies the build machine's).
if(WIN32)
  set(wlk_default_ca_bundle "cacert.pem")
else()
  set(wlk_default_ca_bundle "/etc/ssl/certs/ca-certificates.crt")
endif()
set(WLK_CA_BUNDLE         "${wlk_default_ca_bundle}"            CACHE STRING "PEM bundle of trusted root certificates for every HTTPS request (relative: beside the program)")
option(WLK_PACKAGED "Build the packaged program (installation directory defaults to the executable's folder)" OFF)

if(WLK_PACKAGED)
  set(WLK_PACKAGED_BOOL true)
else()
  set(WLK_PACKAGED_BOOL false)
endif()
configure_file(${CMAKE_CURRENT_LIST_DIR}/deployment.h.in ${CMAKE_BINARY_DIR}/generated/deployment.h @ONLY)
# The version, from project(): the program, its tests, the change log and the manual page.
configure_file(${CMAKE_CURRENT_LIST_DIR}/version.h.in ${CMAKE_BINARY_DIR}/generated/version.h @ONLY)
