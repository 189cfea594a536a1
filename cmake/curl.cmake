# libcurl, and the oldest one the HTTP client works with. The newest names it uses:
# CURLOPT_PROTOCOLS_STR and CURLOPT_REDIR_PROTOCOLS_STR (7.85.0), curl_url_strerror (7.80.0),
# CURLU_ALLOW_SPACE (7.78.0), CURLOPT_CAINFO_BLOB and CURLOPT_PROXY_CAINFO_BLOB (7.77.0); an
# older library would fail at run time, one option at a time, so configuring stops here.
set(KELP_CURL_MINIMUM 7.85.0)

# Empty when curl VERSION at LOCATION will do for this build; otherwise why not. On macOS the
# system's libcurl (/usr/lib/libcurl*, or the SDK's stub) is refused whatever its version: the app runs on
# macOS 11, whose libcurl is 7.64.1, not on the version of the SDK it was built with.
function(kelp_curl_problem version location out)
  if(NOT version)
    set(problem "its version could not be read (no LIBCURL_VERSION in curl/curlver.h)")
  elseif(version VERSION_LESS KELP_CURL_MINIMUM)
    set(problem "it is ${version}, and the HTTP client needs ${KELP_CURL_MINIMUM} or later "
                "(CURLOPT_PROTOCOLS_STR)")
  elseif(APPLE AND (location MATCHES "^/usr/lib/libcurl[^/]*$" OR location MATCHES "\\.sdk/"
                    OR (CMAKE_OSX_SYSROOT AND location MATCHES "^${CMAKE_OSX_SYSROOT}/")))
    set(problem "it is the system's libcurl, which on macOS 11 is 7.64.1, older than the "
                "${KELP_CURL_MINIMUM} the HTTP client needs")
  else()
    set(problem "")
  endif()
  string(JOIN "" problem ${problem})
  set(${out} "${problem}" PARENT_SCOPE)
endfunction()

find_package(CURL REQUIRED)
if(CURL_LIBRARY)
  set(_curl_location "${CURL_LIBRARY}")
else()
  # Found through curl's own package file: the imported target knows where.
  get_target_property(_curl_location CURL::libcurl LOCATION)
endif()
kelp_curl_problem("${CURL_VERSION_STRING}" "${_curl_location}" _curl_problem)
if(_curl_problem)
  if(APPLE)
    set(_curl_hint "install Homebrew's with brew install curl (configuring finds it), or build "
                   "with vcpkg (README, Building on macOS)")
  else()
    set(_curl_hint "install a newer libcurl development package")
  endif()
  string(JOIN "" _curl_hint ${_curl_hint})
  message(FATAL_ERROR "curl at ${_curl_location} cannot be used: ${_curl_problem}. "
                      "Point CMAKE_PREFIX_PATH at a newer one, or ${_curl_hint}.")
endif()
message(STATUS "curl ${CURL_VERSION_STRING} at ${_curl_location} (${KELP_CURL_MINIMUM} or later needed)")
