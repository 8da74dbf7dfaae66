// tarnwick-preview-bench (built into build/bench/): the preview's two costs.
// 1. Thumbnails of PHOTOS JPEG photographs (4000 x 3000, photo-like noise),
//    made as the thumbnail view makes them: read through the preview link,
//    decoded, scaled into 114 x 114 and encoded as JPEG into the catalog.
// 2. With IMAGE (an NTFS volume image, e.g. from
//    tools/fixtures/make-ntfs-recover-bench.sh): the image is analysed and
//    every file of at least 1 MiB is read ahead through the link in 128 KiB
//    chunks, as a viewer's prefill does; compare with `tarnwick-bench read IMAGE`.
// Usage: tarnwick-preview-bench [PHOTOS] [IMAGE]
#include <QApplication>
#include <QBuffer>
#include <QImage>
#include <QRandomGenerator>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "engine/analysis/e_uAnalyse.h"
#include "engine/drives/e_uDrives.h"
#include "engine/catalog/e_uFileSystems.h"
#include "engine/catalog/e_uFiles.h"
#include "engine/base/e_uReaderTable.h"
#include "exe/preview/uPreviewLink.h"
#include "exe/preview/uPreview.h"
#include "foundation/gui/uSystemIcons.h"

namespace {

double Seconds(std::chrono::steady_clock::time_point since)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// A photograph-like picture: smooth colour fields with sensor noise.
QByteArray Photo(int seed)
{
    QImage picture(4000, 3000, QImage::Format_RGB32);
    QRandomGenerator random(static_cast<quint32>(seed));
    for (int y = 0; y < picture.height(); ++y) {
        auto* row = reinterpret_cast<QRgb*>(picture.scanLine(y));
        for (int x = 0; x < picture.width(); ++x) {
            const int n = static_cast<int>(random.bounded(24));
            row[x] = qRgb((x / 16 + seed * 40 + n) & 0xFF, (y / 12 + n) & 0xFF, ((x + y) / 32 + seed * 7 + n) & 0xFF);
        }
    }
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    picture.save(&buffer, "JPEG", 90);
    return bytes;
}

void BenchThumbnails(int count)
{
    constexpr int Distinct = 12;
    std::vector<QByteArray> photos;
    int64_t bytes = 0;
    for (int i = 0; i < Distinct; ++i) photos.push_back(Photo(i));
    TDriveInfo drive;
    drive.Caption = "synthetic";
    drive.DriveTypes = {dtVolume};
    Drives.List.push_back(drive);
    const int32_t driveNumber = static_cast<int32_t>(Drives.List.size()) - 1;
    std::vector<int64_t> numbers;
    std::vector<int> photoOf;
    for (int i = 0; i < count; ++i) {
        TFileInfo info;
        TFiles::ClearInfo(info, driveNumber);
        info.strName = "IMG_" + std::to_string(1000 + i) + ".JPG";
        info.blnFolder = false;
        info.FirstCluster = 100 + i;
        info.aSize = photos[static_cast<size_t>(i % Distinct)].size();
        bytes += info.aSize;
        numbers.push_back(Files.Add(info, -8, false));
        photoOf.push_back(i % Distinct);
    }
    const int64_t first = numbers.front();
    PreviewLink.OnGetFileData = [&](TByteDynArray& result, int64_t n, int64_t start, int64_t size) {
        const QByteArray& photo = photos[static_cast<size_t>(photoOf[static_cast<size_t>(n - first)])];
        result.clear();
        if (start < 0 || start >= photo.size()) return;
        const int64_t end = std::min<int64_t>(photo.size(), start + size);
        result.assign(photo.constData() + start, photo.constData() + end);
    };
    TfrPreview panel;
    const auto start = std::chrono::steady_clock::now();
    int made = 0;
    for (int64_t n : numbers) {
        bool abortedByPreview = false;
        made += panel.GetThumbnail(n, abortedByPreview) ? 1 : 0;
    }
    const double seconds = Seconds(start);
    std::printf("thumbnails: %d of %d photos 4000x3000 (%.1f MB of JPEG) in %.2f s: %.1f ms a photo, %.1f photos/s\n",
                made, count, static_cast<double>(bytes) / 1e6, seconds, seconds * 1000 / count, count / seconds);
    PreviewLink.ResetToDefaults();
}

void BenchPrefill(const std::string& image)
{
    if (!Drives.Mount(image)) {
        std::fprintf(stderr, "prefill: %s cannot be mounted\n", image.c_str());
        return;
    }
    const int32_t disk = static_cast<int32_t>(Drives.List.size()) - 1;
    std::vector<int32_t> volumes = Drives.List[disk].Volumes;
    if (volumes.empty() && Drives.List[disk].FileSystem != fsUnknown) volumes.push_back(disk);
    OnChangeAnalysingStatus = [](int32_t, bool status) { IsAnalysing = status; };
    for (int32_t v : volumes) AnalyseDrive(v);
    TfrPreview_main host;
    // First as a preview does it (its bytes released after each file, so every
    // file fills fresh memory), then with the buffer kept between files.
    for (const bool keep : {false, true}) {
        int64_t total = 0;
        int files = 0;
        const auto start = std::chrono::steady_clock::now();
        for (int64_t n = 0; n < Files.Count(); ++n) {
            if (Files.IsFolder(n) || Files.Size(n) < (1 << 20) || Files.IsDeleted(n)) continue;
            host.PreviewedFile.FileIndex = n;
            host.PreviewedFile.CanAbort = false;
            if (!host.PrefillPreviewedFile(0, 0, false) || host.PreviewedFile.Truncated) continue;
            total += static_cast<int64_t>(host.PreviewedFile.Data.size());
            ++files;
            if (!keep) host.PreviewedFile.Data = TByteDynArray();
        }
        const double seconds = Seconds(start);
        std::printf("prefill%s: %d files, %.1f MB through the link in 128 KiB chunks in %.2f s: %.0f MB/s\n",
                    keep ? " (buffer kept)" : "", files, static_cast<double>(total) / 1e6, seconds,
                    static_cast<double>(total) / 1e6 / seconds);
    }
}

}  // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? QByteArray("offscreen") : qgetenv("QT_QPA_PLATFORM"));
    QApplication app(argc, argv);
    CreateSharedImageLists();
    const int photos = argc > 1 ? std::atoi(argv[1]) : 1000;
    if (photos > 0) BenchThumbnails(photos);
    if (argc > 2) BenchPrefill(argv[2]);
    Files.ClearAll();
    return 0;
}
