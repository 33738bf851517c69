/*
 * Gives the process an empty network namespace with unshare() and then switches on its loopback
 * interface, which starts out down.
 */
#include "support/private_network.h"

#include <cerrno>
#include <cstring>

#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace velmora::test {

bool enterPrivateNetwork(QString *reason)
{
    if (unshare(CLONE_NEWNET) != 0) {
        *reason = QStringLiteral("unshare(CLONE_NEWNET): %1 (run as root or with CAP_SYS_ADMIN)")
                      .arg(QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    // Serves only as a handle for the ioctl calls. It must be opened after unshare(), since a
    // socket belongs to the namespace it was created in.
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        *reason = QStringLiteral("socket: %1").arg(QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    ifreq ifr {};
    std::strncpy(ifr.ifr_name, "lo", IFNAMSIZ - 1);
    // Reads the current flags first so that setting the new ones keeps the rest.
    bool up = ioctl(fd, SIOCGIFFLAGS, &ifr) == 0;
    if (up) {
        ifr.ifr_flags = static_cast<short>(ifr.ifr_flags | IFF_UP | IFF_RUNNING);
        up = ioctl(fd, SIOCSIFFLAGS, &ifr) == 0;
    }
    // The message is built before close(), which could overwrite errno.
    if (!up)
        *reason = QStringLiteral("bringing up lo: %1").arg(QString::fromLocal8Bit(std::strerror(errno)));
    close(fd);
    return up;
}

}  // namespace velmora::test
