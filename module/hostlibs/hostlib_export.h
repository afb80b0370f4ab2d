// SPDX-License-Identifier: Apache-2.0
/* Export macro shared by the two stand-in host libraries. */
#ifndef MASS11_HOSTLIB_EXPORT_H
#define MASS11_HOSTLIB_EXPORT_H

#if defined(_WIN32)
#if defined(HOSTLIB_BUILDING)
#define HOSTLIB_API __declspec(dllexport)
#else
#define HOSTLIB_API __declspec(dllimport)
#endif
#elif defined(HOSTLIB_BUILDING)
#define HOSTLIB_API __attribute__((visibility("default")))
#else
#define HOSTLIB_API
#endif

#endif
