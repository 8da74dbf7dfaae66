// The viewers the host shows files with, one line per kind of file.
#include "exe/preview/uPreviewPicture.h"
#include "exe/preview/uPreview_main.h"

void CreatePreviewViewers(TfrPreview_main& host)
{
    host.SetViewer(ptClear, std::make_unique<TfrPreviewIcon>(host));
    host.SetViewer(ptImage, std::make_unique<TfrPreviewImage>(host));
}
