# Package lists shared by the run and test commands.
BUILD_PACKAGES=(build-essential cmake qt6-base-dev libgl-dev libxkbcommon-dev)
# fonts-dejavu-core: faces with Cyrillic for the sans-serif, serif and monospace fallbacks.
# media-types: /etc/mime.types, the types of extensions the built-in table lacks.
RUN_PACKAGES=(libcap2-bin qt6-qpa-plugins fonts-dejavu-core media-types)
# desktop-file-utils and libglib2.0-bin (gio): check and launch the autostart entry;
# dbus, python3-dbus and python3-gi: a private session bus with a StatusNotifier host of the tests' own.
TEST_PACKAGES=(googletest libgtest-dev libgmock-dev libbenchmark-dev util-linux iproute2 curl python3 nodejs
               xvfb xauth xdotool trayer openbox x11-utils imagemagick clang libclang-rt-14-dev
               desktop-file-utils libglib2.0-bin dbus python3-dbus python3-gi)
