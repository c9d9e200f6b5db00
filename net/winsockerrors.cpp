#include "net/winsockerrors.h"

#include <cerrno>

namespace platform {

namespace {
struct ErrnoRow {
  int linuxErrno;
  int winsock;
};

// Linux errno to Winsock. Winsock numbers are 10000 plus the BSD errno of the same
// meaning; Linux numbers the network errors differently, hence the table.
constexpr ErrnoRow kErrnoTable[] = {
    {EPIPE, 10054},           {ECONNRESET, 10054},     {ECONNABORTED, 10053},  {ETIMEDOUT, 10060},
    {EINTR, 10004},           {EBADF, 10009},          {EACCES, 10013},        {EFAULT, 10014},
    {EINVAL, 10022},          {EMFILE, 10024},         {ENFILE, 10024},        {EWOULDBLOCK, 10035},
    {EINPROGRESS, 10036},     {EALREADY, 10037},       {ENOTSOCK, 10038},      {EDESTADDRREQ, 10039},
    {EMSGSIZE, 10040},        {EPROTOTYPE, 10041},     {ENOPROTOOPT, 10042},   {EPROTONOSUPPORT, 10043},
    {ESOCKTNOSUPPORT, 10044}, {EOPNOTSUPP, 10045},     {EPFNOSUPPORT, 10046},  {EAFNOSUPPORT, 10047},
    {EADDRINUSE, 10048},      {EADDRNOTAVAIL, 10049},  {ENETDOWN, 10050},      {ENETUNREACH, 10051},
    {ENETRESET, 10052},       {ENOBUFS, 10055},        {ENOMEM, 10055},        {EISCONN, 10056},
    {ENOTCONN, 10057},        {ESHUTDOWN, 10058},      {ETOOMANYREFS, 10059},  {ECONNREFUSED, 10061},
    {ELOOP, 10062},           {ENAMETOOLONG, 10063},   {EHOSTDOWN, 10064},     {EHOSTUNREACH, 10065},
    {ENOTEMPTY, 10066},       {EUSERS, 10068},         {EDQUOT, 10069},        {ESTALE, 10070},
    {EREMOTE, 10071},
};
}  // namespace

int WinsockErrorFromErrno(int err) {
  for (const ErrnoRow& row : kErrnoTable)
    if (row.linuxErrno == err) return row.winsock;
  // No BSD counterpart: keep the number recognisable in the Winsock range.
  return 10000 + err;
}

}  // namespace platform
