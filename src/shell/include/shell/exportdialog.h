#pragma once

#include "platform/dialogs.h"

#include <QObject>
#include <QSizeF>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <functional>

// What exporting needs of the result view. MainView fills it in from
// ImageProcessView; while it is empty, exporting does nothing.
struct ExportSource {
    // Runs on the main thread once a save is over: whether the file was
    // written and, when not, why (localised; may be empty).
    using SaveDone = std::function<void(bool saved, const QString& error)>;

    std::function<bool()> hasProcessedImage;   // an adjusted panorama is shown (getProcessedImg)
    std::function<bool()> isEndThreadStatus;   // nothing is being worked on: no stitch, no save
    // Starts writing the shown panorama to `path` in the format its extension
    // names; `done` reports the end, at once or later.
    std::function<void(const QString& path, SaveDone done)> saveImage;
    // The full panorama's size in pixels, told in the panel; may be empty.
    std::function<QSizeF()> panoramaSize;
    // Whether the panorama holds 16 bits per channel: the panel then offers
    // the depth of PNG and TIFF files. May be empty (8 bits).
    std::function<bool()> isDeep;

    bool isConnected() const { return hasProcessedImage && isEndThreadStatus && saveImage; }
};

// The export: a save panel with the six formats, the file name kept in step
// with the chosen format, the save 0.05 s after OK, and the rating prompt
// 1.0 s after the file has been written.
class ExportDialog : public QObject {
    Q_OBJECT
public:
    // `window` carries the panel and the alerts.
    explicit ExportDialog(QWidget* window, QObject* parent = nullptr);

    void setSource(ExportSource source);
    // What runs 1.0 s after each successful save (MainView's alertRate).
    void setAlertRate(std::function<void()> alertRate);

    // Starts an export (the Export button, the "Save" notification). Does
    // nothing without a panorama; alerts while the worker is busy.
    void exportImage();
    // The format pop-up's action: the name field's extension and the allowed
    // type follow the picked format.
    static SavePanelFormatChange changeFileFormat(const QString& formatTitle, const QString& nameField);
    // Saves through the source; once the file is written, schedules the rating prompt.
    void dealSaveImage(const QString& path);

    // Whether exports carry the photos' camera, date, place and rights: the
    // save panel's check box, remembered in the user defaults. On at first.
    static bool keepsPhotoMetadata();
    static void setKeepsPhotoMetadata(bool keep);
    static constexpr const char* kStripMetadataKey = "ExportStripsPhotoMetadata";
    // Whether a deep panorama's PNG and TIFF files keep its 16 bits per
    // channel (otherwise they get 8, dithered): the panel's second check
    // box, shown for deep panoramas only, remembered. On at first.
    static bool exportsSixteenBits();
    static void setExportsSixteenBits(bool sixteen);
    static constexpr const char* kEightBitsKey = "ExportDeepAsEightBits";
    // Bits per channel for PanoramaExport::depth: 0 (the panorama's own)
    // for an 8-bit panorama, else 16 or 8 as chosen.
    static int exportDepth(bool deep);

    // The format pop-up's items, in order; not localised.
    static const QStringList& formatTitles();
    // "JPEG (*.jpg)" -> "jpg": from three past the "(" up to the ")", lower-cased.
    static QString extensionFromTitle(const QString& title);
    // Drops the name's last extension, if any, and appends `extension`.
    static QString replacingExtension(const QString& name, const QString& extension);

    static constexpr const char* kDefaultName = "untitled_stitcher.png";
    static constexpr double kSaveDelay = 0.05;     // seconds from OK to the save
    static constexpr double kRatingDelay = 1.0;    // seconds from the save to the rating prompt

private:
    void dealSaveEnded(const QString& path, bool saved, const QString& error);

    QPointer<QWidget> m_window;
    ExportSource m_source;
    std::function<void()> m_fnAlertRate;
};
