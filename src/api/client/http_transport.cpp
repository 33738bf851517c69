/*
 * Finds a request header ignoring case; the first match wins, and none gives a null array.
 */
#include "api/client/http_transport.h"

namespace velmora::api {

QByteArray HTTPRequest::header(const QByteArray &name) const
{
    for (const auto &[key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    }
    return QByteArray();
}

}  // namespace velmora::api
