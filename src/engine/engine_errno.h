/* Error numbers of the engine's interface. The engine returns these values (0 for success);
 * callers compare only these constants. Linux and libre errno values are mapped onto them at
 * the engine's boundary with velmora_errno_from_native(). */
#ifndef VELMORA_ENGINE_ERRNO_H
#define VELMORA_ENGINE_ERRNO_H

#ifdef __cplusplus
extern "C" {
#endif

enum velmora_errno {
	VELMORA_OK = 0,
	VELMORA_EPERM = 1,
	VELMORA_ENOENT = 2,
	VELMORA_EINTR = 4,
	VELMORA_EIO = 5,
	VELMORA_E2BIG = 7,
	VELMORA_EBADF = 9,
	VELMORA_ENOMEM = 12,
	VELMORA_EACCES = 13,
	VELMORA_EFAULT = 14,
	VELMORA_EBUSY = 16,
	VELMORA_EEXIST = 17,
	VELMORA_ENODEV = 19,
	VELMORA_EINVAL = 22,
	VELMORA_ENOSPC = 28,
	VELMORA_EPIPE = 32,
	VELMORA_ERANGE = 34,
	VELMORA_EAGAIN = 35,
	VELMORA_EINPROGRESS = 36,
	VELMORA_EALREADY = 37,
	VELMORA_EMSGSIZE = 40,
	VELMORA_EPROTONOSUPPORT = 43,
	VELMORA_ENOTSUP = 45,
	VELMORA_EAFNOSUPPORT = 47,
	VELMORA_EADDRINUSE = 48,
	VELMORA_EADDRNOTAVAIL = 49,
	VELMORA_ENETDOWN = 50,
	VELMORA_ENETUNREACH = 51,
	VELMORA_ECONNABORTED = 53,
	VELMORA_ECONNRESET = 54,
	VELMORA_ENOBUFS = 55,
	VELMORA_ENOTCONN = 57,
	VELMORA_ESHUTDOWN = 58,
	VELMORA_ETIMEDOUT = 60,
	VELMORA_ECONNREFUSED = 61,
	VELMORA_ENAMETOOLONG = 63,
	VELMORA_EHOSTUNREACH = 65,
	VELMORA_ENOSYS = 78,
	VELMORA_EAUTH = 80,
	VELMORA_EOVERFLOW = 84,  /* dial at the call limit */
	VELMORA_ECANCELED = 89,
	VELMORA_EBADMSG = 94,
	VELMORA_ENODATA = 96,
	VELMORA_EPROTO = 100,
};

/* Maps a Linux errno value (as libre and the C library return them) onto the engine's
 * numbers; 0 stays 0, a value without a counterpart becomes VELMORA_EIO. */
int velmora_errno_from_native(int native_errno);

#ifdef __cplusplus
}
#endif

#endif
