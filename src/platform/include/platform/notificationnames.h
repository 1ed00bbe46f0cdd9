#pragma once

// Names of the notifications that pass between the views.
namespace notif {
inline constexpr const char* kStitch = "Stitch";                       // object: QStringList of paths
inline constexpr const char* kDisplayImage = "displayImage";           // result file written
inline constexpr const char* kUpdateStatusInfo = "updateStatusInfo";   // object: QString status
inline constexpr const char* kScaleChanged = "scaleChanged";           // object: float scale
inline constexpr const char* kScaleRangeChanged = "scaleRangeChanged"; // userInfo: minScale, maxScale (float)
inline constexpr const char* kWindowResize = "WindowResize";
inline constexpr const char* kImportImage = "importImage";             // userInfo: fileNames (QStringList)
inline constexpr const char* kSetWindowTitle = "setWindowTitle";       // object: QString path
inline constexpr const char* kZoomOut = "ZoomOut";
inline constexpr const char* kZoomIn = "ZoomIn";
inline constexpr const char* kZoomtoFit = "ZoomtoFit";
inline constexpr const char* kNormalView = "NormalView";
inline constexpr const char* kSave = "Save";
// userInfo: "stage" (QString, the stage's words), "fraction" (double, 0 to 1,
// the whole job), "composing" (bool, composition has begun)
inline constexpr const char* kStitchProgress = "stitchProgress";
inline constexpr const char* kPhotosLeftOut = "photosLeftOut";     // userInfo: fileNames (QStringList)
}  // namespace notif
