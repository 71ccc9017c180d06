// <arpa/inet.h> for the Windows test programs: Winsock declares the same
// calls (inet_pton, htonl, INADDR_LOOPBACK). Only on the Windows build's
// include path (cmake/windows.cmake).
#pragma once

#include <winsock2.h>
#include <ws2tcpip.h>
