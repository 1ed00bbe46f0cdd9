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
inline constexpr const char* kShowAdjustments = "ShowAdjustments";   // the side panel shows the adjustments
inline constexpr const char* kShowFraming = "ShowFraming";           // the side panel shows the Framing panel
// userInfo: "stage" (QString, the stage's words), "fraction" (double, 0 to 1,
// the whole job), "composing" (bool, composition has begun)
inline constexpr const char* kStitchProgress = "stitchProgress";
inline constexpr const char* kPhotosLeftOut = "photosLeftOut";     // userInfo: fileNames (QStringList)
// The framing of the panorama (resultview/framingvariant.h carries it in a QVariant).
inline constexpr const char* kFramingChanged = "framingChanged";   // object: Framing asked for (the Framing panel)
// object: Framing shown or being made; userInfo: "available" (bool, a
// panorama can be laid out), "clipped" (bool, the projection cut photos off)
inline constexpr const char* kFramingShown = "framingShown";
inline constexpr const char* kFramingThumbnails = "framingThumbnails";   // userInfo: images (QVariantList of QImage)
inline constexpr const char* kFramingTool = "framingTool";   // object: QString "move", "straighten", "crop" or ""
inline constexpr const char* kFramingCropAspect = "framingCropAspect";   // object: double width/height, 0 free
}  // namespace notif
