# Package lists shared by the run and test commands.
BUILD_PACKAGES=(build-essential cmake qt6-base-dev libgl-dev libxkbcommon-dev)
# fonts-dejavu-core: faces with Cyrillic for the sans-serif, serif and monospace fallbacks.
# media-types: /etc/mime.types, the types of extensions the built-in table lacks.
RUN_PACKAGES=(libcap2-bin qt6-qpa-plugins fonts-dejavu-core media-types)
# dpkg-dev: dpkg-shlibdeps (the package's library dependencies) and dpkg-buildflags;
# file: how cpack tells the programs to look at.
PACKAGE_PACKAGES=(dpkg-dev file)
# wget aria2 rclone ffmpeg chromium: real clients that resume, split and seek (e2e.rangeclients).
TEST_PACKAGES=(googletest libgtest-dev libgmock-dev libbenchmark-dev util-linux iproute2 curl python3 nodejs
               xvfb xauth xdotool trayer openbox x11-utils imagemagick clang libclang-rt-14-dev
               wget aria2 rclone ffmpeg chromium
               "${PACKAGE_PACKAGES[@]}" desktop-file-utils appstream lintian fakeroot man-db)
