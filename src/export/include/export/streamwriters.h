#pragma once

#include "export/imagestream.h"

// The writers behind ImageStreamWriter::create, one file each. Each is called
// with a size the format can hold and, for TIFF and BMP, a seekable sink.

std::unique_ptr<ImageStreamWriter> createPngWriter(cv::Size size, ImageSink& sink, const StreamWriterOptions& options,
                                                   std::string& error);
std::unique_ptr<ImageStreamWriter> createJpegWriter(cv::Size size, ImageSink& sink, const StreamWriterOptions& options,
                                                    std::string& error);
std::unique_ptr<ImageStreamWriter> createTiffWriter(cv::Size size, ImageSink& sink, const StreamWriterOptions& options,
                                                    std::string& error);
std::unique_ptr<ImageStreamWriter> createBmpWriter(cv::Size size, ImageSink& sink, std::string& error);

// Appends a note that the metadata was left out, when there is a list for it.
void noteMetadataLeftOut(const StreamWriterOptions& options, const std::string& why);
