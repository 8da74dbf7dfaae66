// Catalog files dragged between the windows: their file numbers in a private
// MIME type, so a drop never has to guess from the drag source.
#pragma once

#include <QByteArray>
#include <QDataStream>
#include <QIODevice>
#include <QMimeData>
#include <QString>
#include <cstdint>
#include <vector>

inline QString CatalogFilesMimeType() { return QStringLiteral("application/x-tarnwick-file-numbers"); }

inline QMimeData* MakeCatalogFilesMime(const std::vector<int64_t>& fileNumbers)
{
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    out << static_cast<quint32>(fileNumbers.size());
    for (int64_t n : fileNumbers) out << static_cast<qint64>(n);
    auto* mime = new QMimeData;
    mime->setData(CatalogFilesMimeType(), bytes);
    return mime;
}

// The numbers of a drop; empty when the data is not ours or is cut short.
inline std::vector<int64_t> ReadCatalogFilesMime(const QMimeData* mime)
{
    std::vector<int64_t> result;
    if (!mime || !mime->hasFormat(CatalogFilesMimeType())) return result;
    const QByteArray bytes = mime->data(CatalogFilesMimeType());
    QDataStream in(bytes);
    quint32 count = 0;
    in >> count;
    if (in.status() != QDataStream::Ok || count > static_cast<quint32>(bytes.size() / 8)) return result;
    result.reserve(count);
    for (quint32 k = 0; k < count; ++k) {
        qint64 n = -1;
        in >> n;
        if (in.status() != QDataStream::Ok) return {};
        result.push_back(n);
    }
    return result;
}
