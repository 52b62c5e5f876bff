# What `cmake --install` puts under the prefix besides the subsystems' own rules: the programs
# in bin/ and libexec/tessaly/, the bundle (share/tessaly, made by resources/), the helper that
# ships in it with its detached signature, the scan service's activation file, the .desktop file
# and the polkit policy.

# ---- The shipped helper, signed ----------------------------------------------------------------
# A release names its signing certificate and key (kept outside the repository); without them the
# build makes a development set in build/helper-signing: a CA, which installations then name as
# the trust anchor (product setting "Install/TrustAnchor"), and a signer whose common name is
# TESSALY_HELPER_SIGNER_NAME (product setting "Install/SignerCommonName").
set(TESSALY_HELPER_SIGNER_NAME "Tessaly Helper Signing" CACHE STRING
    "Common name of the certificate that signs the shipped helper")
set(TESSALY_HELPER_SIGNING_CERT "" CACHE FILEPATH
    "PEM certificate that signs the shipped helper (empty: a development key made by the build)")
set(TESSALY_HELPER_SIGNING_KEY "" CACHE FILEPATH "Private key of TESSALY_HELPER_SIGNING_CERT")

find_program(OPENSSL_PROGRAM openssl REQUIRED)
if(TESSALY_HELPER_SIGNING_CERT AND TESSALY_HELPER_SIGNING_KEY)
  set(signing_cert ${TESSALY_HELPER_SIGNING_CERT})
  set(signing_key ${TESSALY_HELPER_SIGNING_KEY})
else()
  set(signing_dir ${CMAKE_BINARY_DIR}/helper-signing)
  file(MAKE_DIRECTORY ${signing_dir})
  set(signing_cert ${signing_dir}/signer.pem)
  set(signing_key ${signing_dir}/signer.key)
  add_custom_command(
    OUTPUT ${signing_dir}/ca.pem ${signing_cert} ${signing_key}
    COMMAND ${OPENSSL_PROGRAM} req -x509 -newkey rsa:3072 -nodes -keyout ca.key -out ca.pem
            -days 3650 -subj "/CN=Tessaly Development Signing CA"
    COMMAND ${OPENSSL_PROGRAM} req -newkey rsa:3072 -nodes -keyout signer.key -out signer.csr
            -subj "/CN=${TESSALY_HELPER_SIGNER_NAME}"
    COMMAND ${OPENSSL_PROGRAM} x509 -req -in signer.csr -CA ca.pem -CAkey ca.key
            -CAcreateserial -out signer.pem -days 3650
    COMMAND chmod 600 ca.key signer.key
    WORKING_DIRECTORY ${signing_dir}
    COMMENT "Making a development key that signs the shipped helper")
endif()

set(shipped_helper ${TESSALY_BUNDLE_DIR}/LaunchServices/com.tessaly.Gardwell)
add_custom_command(
  OUTPUT ${shipped_helper} ${shipped_helper}.sig
  COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:com.tessaly.Gardwell> ${shipped_helper}
  COMMAND ${OPENSSL_PROGRAM} cms -sign -binary -in ${shipped_helper} -signer ${signing_cert}
          -inkey ${signing_key} -outform DER -out ${shipped_helper}.sig
  DEPENDS com.tessaly.Gardwell ${signing_cert} ${signing_key}
  COMMENT "Signing the helper that ships in the bundle")
add_custom_target(tessaly_shipped_helper ALL DEPENDS ${shipped_helper} ${shipped_helper}.sig)

# ---- Programs ----------------------------------------------------------------------------------
set_target_properties(kavo PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
install(TARGETS kavo RUNTIME DESTINATION bin)
install(TARGETS tessaly-bless RUNTIME DESTINATION libexec/tessaly)

# ---- Files that name the prefix ----------------------------------------------------------------
# Written when installing, so a prefix given to `cmake --install --prefix` is the one they name;
# "@PREFIX@" in the source stands for it. Listed in the install manifest like every other file.
function(tessaly_install_naming_prefix source destination name)
  set(staged ${CMAKE_BINARY_DIR}/install-staging/${destination}/${name})
  install(CODE "
    file(READ [[${source}]] text)
    string(REPLACE \"@PREFIX@\" \"\${CMAKE_INSTALL_PREFIX}\" text \"\${text}\")
    file(WRITE [[${staged}]] \"\${text}\")
    file(INSTALL DESTINATION \"\${CMAKE_INSTALL_PREFIX}/${destination}\" TYPE FILE
         FILES [[${staged}]])")
endfunction()

# The polkit policy of the rights table (the one tessaly-bless writes, with the installer's
# path in this prefix).
file(READ ${CMAKE_SOURCE_DIR}/resources/bless/com.tessaly.Gardwell.policy.in policy)
string(REPLACE "%LABEL%" "com.tessaly.Gardwell" policy "${policy}")
string(REPLACE "%BLESS%" "@PREFIX@/libexec/tessaly/tessaly-bless" policy "${policy}")
file(WRITE ${CMAKE_BINARY_DIR}/install-staging/com.tessaly.Gardwell.policy.in "${policy}")
tessaly_install_naming_prefix(${CMAKE_BINARY_DIR}/install-staging/com.tessaly.Gardwell.policy.in
                              share/polkit-1/actions com.tessaly.Gardwell.policy)

# The scan service's session-bus activation file: the bus starts the installed program.
if(TARGET tessaly-xpc-service)
  file(WRITE ${CMAKE_BINARY_DIR}/install-staging/com.tessaly.Tessaly-XPC-Service.service.in
       "[D-BUS Service]\nName=com.tessaly.Tessaly-XPC-Service\n"
       "Exec=@PREFIX@/libexec/tessaly/tessaly-xpc-service\n")
  tessaly_install_naming_prefix(
    ${CMAKE_BINARY_DIR}/install-staging/com.tessaly.Tessaly-XPC-Service.service.in
    share/dbus-1/services com.tessaly.Tessaly-XPC-Service.service)
endif()

if(TARGET tessaly-antimalware)
  tessaly_install_naming_prefix(${CMAKE_SOURCE_DIR}/resources/tessaly-antimalware.desktop.in
                                share/applications tessaly-antimalware.desktop)
endif()
