# `make deb`: a Debian package of what `make install` installs, for `apt install ./caldrow_….deb`.
# Its library dependencies are read off the built program by dpkg-shlibdeps; the programs it runs
# (git, ssh and the rest) are named here, as the program finds them on PATH.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME caldrow)
set(CPACK_PACKAGE_VENDOR "Caldrow")
set(CPACK_PACKAGE_CONTACT "Caldrow developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Terminal multiplexer for coding agents in isolated workspaces")
# One string: set() with several strings makes a list, whose ";" would start every continuation line.
string(CONCAT CPACK_PACKAGE_DESCRIPTION
    "Caldrow keeps project workspaces, each with its own agent, environment, optional git worktree\n"
    "and private home; runs shells and agent chats in them side by side, reviews and commits git\n"
    "changes by file, hunk or line, and keeps SSH hosts, port forwards and task boards.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)  # caldrow_<version>_<arch>.deb
set(CPACK_DEBIAN_PACKAGE_SECTION devel)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "git, openssh-client, xdg-utils, procps, lsof, netcat-openbsd")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "fonts-noto-core, fonts-noto-color-emoji, gnome-keyring")
include(CPack)
