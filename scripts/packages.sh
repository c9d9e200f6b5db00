# Package lists shared by the run and test commands.
# libqrencode-dev: the QR codes of the addresses for other devices.
# libc-ares-dev: the peers' host names, looked up with a timeout of our own.
# libsodium-dev: the password's slow hash and the digests of verified credentials.
# libavahi-client-dev: the announcement on the network through avahi-daemon.
# libdeflate-dev: the CRC-32 of the files in a folder's archive (2.3 times zlib's speed here).
# libexif-dev, libheif-dev: pictures' thumbnails (the EXIF thumbnail; HEIC and AVIF).
BUILD_PACKAGES=(build-essential cmake pkg-config qt6-base-dev libgl-dev libxkbcommon-dev libqrencode-dev libc-ares-dev libsodium-dev
                libavahi-client-dev libdeflate-dev
                libexif-dev libheif-dev)
# fonts-dejavu-core: faces with Cyrillic for the sans-serif, serif and monospace fallbacks.
# media-types: /etc/mime.types, the types of extensions the built-in table lacks.
# libqrencode4, libc-ares2, libsodium23, libavahi-client3, libdeflate0: the QR code, name lookup, password,
# announcement and CRC-32 libraries the program links.
# libexif12, libheif1: the thumbnails' libraries; qt6-image-formats-plugins: WebP and TIFF thumbnails.
RUN_PACKAGES=(libcap2-bin qt6-qpa-plugins fonts-dejavu-core media-types libqrencode4 libc-ares2 libsodium23
              libavahi-client3 libdeflate0
              libexif12 libheif1 qt6-image-formats-plugins)
# dpkg-dev: dpkg-shlibdeps (the package's library dependencies) and dpkg-buildflags;
# file: how cpack tells the programs to look at.
PACKAGE_PACKAGES=(dpkg-dev file)
# wget aria2 rclone ffmpeg chromium: real clients that resume, split and seek (e2e.rangeclients).
# zbar-tools: zbarimg reads the dialog's QR codes back.
# desktop-file-utils and libglib2.0-bin (gio): check and launch the autostart entry;
# dbus, python3-dbus and python3-gi: a private session bus with a StatusNotifier host of the tests' own.
# appstream, lintian, fakeroot, man-db, debootstrap: the package's checks, and a fresh system to install it in.
# nginx: the reverse proxy in front of the server in the proxy wire test.
# vde2: vde_switch and wirefilter, the delayed, lossy, reordering link of the network-fault tests (no netem needed).
# avahi-daemon, avahi-utils (avahi-browse), python3-zeroconf and dbus: the announcement's daemon on a bus
# of the test's own, and a browser of each kind (e2e.announce).
# unzip, p7zip-full (7z) and libarchive-tools (bsdtar): readers not ours of the folders' archives.
# libimage-exiftool-perl (exiftool) and libheif-examples (heif-enc): EXIF thumbnails, orientations and HEIC
# in the thumbnail tests' pictures.
# gir1.2-gssdp-1.6 and gir1.2-gupnp-1.6 (through python3-gi), vlc-bin with vlc-plugin-base (cvlc and its UPnP
# discovery), mpd and mpc: control points of each kind for the media server (e2e.mediaserver).
TEST_PACKAGES=(googletest libgtest-dev libgmock-dev libbenchmark-dev util-linux e2fsprogs iproute2 curl python3 nodejs
               xvfb xauth xdotool trayer openbox x11-utils imagemagick clang libclang-rt-14-dev
               wget aria2 rclone ffmpeg chromium zbar-tools
               desktop-file-utils libglib2.0-bin dbus python3-dbus python3-gi
               "${PACKAGE_PACKAGES[@]}" appstream lintian fakeroot man-db debootstrap vde2 nginx
               avahi-daemon avahi-utils python3-zeroconf unzip p7zip-full libarchive-tools
               libimage-exiftool-perl libheif-examples
               gir1.2-gssdp-1.6 gir1.2-gupnp-1.6 vlc-bin vlc-plugin-base mpd mpc)
