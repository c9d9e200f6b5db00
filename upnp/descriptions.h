// The device's and its services' descriptions (UPnP Device Architecture 1.1,
// section 2), and the URLs they name, all below kUpnpPrefix: a hidden name,
// which no file of the share is ever served under, so none can collide.
#pragma once

#include <string>
#include <string_view>

inline constexpr char kUpnpPrefix[] = "/.upnp/";
inline constexpr char kDeviceUrl[] = "/.upnp/device.xml";
inline constexpr char kCdsUrl[] = "/.upnp/cds.xml";
inline constexpr char kCmsUrl[] = "/.upnp/cms.xml";
inline constexpr char kCdsControlUrl[] = "/.upnp/cds/control";
inline constexpr char kCmsControlUrl[] = "/.upnp/cms/control";
inline constexpr char kCdsEventUrl[] = "/.upnp/cds/event";
inline constexpr char kCmsEventUrl[] = "/.upnp/cms/event";
inline constexpr char kIcon48Url[] = "/.upnp/icon-48.png";
inline constexpr char kIcon120Url[] = "/.upnp/icon-120.png";

// The device description: MediaServer:1 named friendlyName, with uuid ("uuid:…"), its icons and services.
std::string DeviceDescription(std::string_view friendlyName, std::string_view uuid, std::string_view version);
// The two services' descriptions (SCPD).
std::string_view ContentDirectoryScpd();
std::string_view ConnectionManagerScpd();
// "Ambrel on " and the host name, as the device and the DNS-SD announcement call it.
std::string FriendlyNameFor(std::string_view hostName);
