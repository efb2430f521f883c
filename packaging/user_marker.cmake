# Run by cpack before it packs the .tar.gz: the per-user marker at the top of the tree.
file(WRITE "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/.corvane-user-install"
  "This tree was installed per user: Corvane replaces it with the signed update packages it downloads.\n")
