// The viewers the host shows files with, one line per kind of file.
#include "exe/preview/uPreviewArchive.h"
#include "exe/preview/uPreviewContact.h"
#include "exe/preview/uPreviewExe.h"
#include "exe/preview/uPreviewHtml.h"
#include "exe/preview/uPreviewMail.h"
#include "exe/preview/uPreviewDocument.h"
#include "exe/preview/uPreviewPDF.h"
#include "exe/preview/uPreviewMultimedia.h"
#include "exe/preview/uPreviewPicture.h"
#include "exe/preview/uPreviewText.h"
#include "exe/preview/uPreviewSpreadsheet.h"
#include "exe/preview/uPreview_main.h"

// Called from the host's constructor once its layout exists, because SetViewer puts the frame of
// each viewer into that layout, hidden. The host owns the viewers from then on. The ptClear entry
// is the fallback for files that no other viewer accepts. The host finds its player, archive, PDF
// and mail viewers by a cast to their class, so another class in one of those places silently
// disables the related commands.
void CreatePreviewViewers(TfrPreview_main& host)
{
    host.SetViewer(ptClear, std::make_unique<TfrPreviewIcon>(host));
    host.SetViewer(ptImage, std::make_unique<TfrPreviewImage>(host));
    host.SetViewer(ptHtml, std::make_unique<TfrPreviewHtml>(host));
    host.SetViewer(ptArchive, std::make_unique<TfrPreviewArchive>(host));
    host.SetViewer(ptExe, std::make_unique<TfrPreviewExe>(host));
    host.SetViewer(ptMail, std::make_unique<TfrPreviewMail>(host));
    host.SetViewer(ptContact, std::make_unique<TfrPreviewContact>(host));
    host.SetViewer(ptText, std::make_unique<TfrPreviewText>(host));
    host.SetViewer(ptDocument, std::make_unique<TfrPreviewDocument>(host));
    host.SetViewer(ptSpreadsheet, std::make_unique<TfrPreviewSpreadsheet>(host));
    host.SetViewer(ptPDF, std::make_unique<TfrPreviewPDF>(host));
    host.SetViewer(ptMultimedia, std::make_unique<TfrPreviewMultimedia>(host));
}
