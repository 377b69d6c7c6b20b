# libcontaxa.so: the address-book export, loaded by qvext's monitor.
pkg_check_modules(SQLITE3 REQUIRED IMPORTED_TARGET sqlite3)
find_library(QV_LDAP_LIB ldap REQUIRED)
find_library(QV_LBER_LIB lber REQUIRED)

add_library(contaxa_core STATIC
  AddressList.cpp CreateEmailList.cpp GalReader.cpp Hex.cpp LdapDirectory.cpp ThunderbirdContacts.cpp VCardStore.cpp)
set_target_properties(contaxa_core PROPERTIES CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
target_link_libraries(contaxa_core PUBLIC qv_flags qv_common qv_logwriter PkgConfig::SQLITE3 ${QV_LDAP_LIB} ${QV_LBER_LIB})

add_library(contaxa SHARED Exports.cpp)
set_target_properties(contaxa PROPERTIES CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON
  LINK_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/contaxa.map)
target_link_libraries(contaxa PRIVATE contaxa_core)
target_link_options(contaxa PRIVATE -Wl,--version-script=${CMAKE_CURRENT_SOURCE_DIR}/contaxa.map)
if(NOT QV_SANITIZE)
  target_link_options(contaxa PRIVATE -Wl,--no-undefined)
endif()

qv_test(contaxa_test
  SOURCES AddressList_test.cpp CreateEmailList_test.cpp GalReader_test.cpp VCardStore_test.cpp
          ThunderbirdContacts_test.cpp
  LIBS contaxa_core)

# Against a real slapd on loopback, and the built library loaded by path.
qv_test(contaxa_ldap_test SOURCES LdapDirectory_test.cpp LIBS contaxa_core qv_platform)
target_compile_definitions(contaxa_ldap_test PRIVATE QV_SOURCE_ROOT="${PROJECT_SOURCE_DIR}")
qv_test(contaxa_exports_test SOURCES Exports_test.cpp LIBS qv_platform qv_common PkgConfig::SQLITE3)
target_compile_definitions(contaxa_exports_test PRIVATE CONTAXA_LIBRARY_PATH="$<TARGET_FILE:contaxa>")
add_dependencies(contaxa_exports_test contaxa)
