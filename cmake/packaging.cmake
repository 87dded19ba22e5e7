# Install rules and the Debian package.
install(TARGETS ldrforge RUNTIME DESTINATION bin)
