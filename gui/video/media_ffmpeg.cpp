// The media library behind the decode: FFmpeg's demuxers and decoders, and
// swscale for the conversion of each decoded frame into 32-bit B, G, R, X
// rows. The only file that calls FFmpeg.
//
// The decoder's frames come out already cropped to their visible area, so
// the format this source reports has no aperture; frames keep the decoder's
// output order and are neither rotated nor corrected for their aspect.
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include <memory>
#include <new>
#include <string>

#include "media.h"

namespace {

// Rows of the converted frame start at this alignment, which swscale's
// vector code likes; a frame of odd width so has a pitch above 4 x width.
constexpr int kRowAlign = 64;
// Decode errors in a row after which a read gives up.
constexpr int kMaxRefusals = 10000;

struct Stream {
    AVFormatContext* format = nullptr;
    AVCodecContext* codec = nullptr;
    AVPacket* packet = nullptr;
    AVFrame* frame = nullptr;
    SwsContext* sws = nullptr;
    int index = -1;  // the video stream in `format`
    bool draining = false;
    bool readError = false;  // the file could not be read to its end
    MediaFormat current;     // as last reported
    int64_t duration = -1;   // 100 ns units; -1 unknown

    // The converted frame.
    uint8_t* pixels = nullptr;
    int64_t size = 0;
    int pitch = 0;
    // What the swscale context was last set up for.
    SwsContext* configured = nullptr;
    int colorspace = -1;
    int fullRange = -1;

    // The first read, done at open time so that the format reported before
    // any read is that of the first frame.
    bool hasPrimed = false;
    MediaRead primed;

    ~Stream() {
        av_free(pixels);
        sws_freeContext(sws);
        av_frame_free(&frame);
        av_packet_free(&packet);
        avcodec_free_context(&codec);
        avformat_close_input(&format);
    }
};

bool isFullRange(const AVFrame* f) {
    if (f->color_range == AVCOL_RANGE_JPEG) return true;
    switch (f->format) {
        case AV_PIX_FMT_YUVJ420P:
        case AV_PIX_FMT_YUVJ422P:
        case AV_PIX_FMT_YUVJ444P:
        case AV_PIX_FMT_YUVJ440P:
        case AV_PIX_FMT_YUVJ411P:
            return true;
        default:
            return false;
    }
}

// Converts the decoded frame in s.frame; the sample has no data when the
// conversion cannot be set up.
MediaRead deliver(Stream& s) {
    MediaRead out;
    out.hasSample = true;
    AVFrame* f = s.frame;
    int w = f->width, h = f->height;
    if (w != s.current.codedWidth || h != s.current.codedHeight) {
        s.current.codedWidth = w;
        s.current.codedHeight = h;
        out.formatChanged = true;
    }
    if (w > 0 && h > 0) {
        int pitch = FFALIGN(w * 4, kRowAlign);
        int64_t size = int64_t(pitch) * h;
        if (size != s.size) {
            av_freep(&s.pixels);
            s.size = 0;
            s.pixels = static_cast<uint8_t*>(av_malloc(size_t(size)));
            if (!s.pixels) throw std::bad_alloc();
            s.size = size;
        }
        s.pitch = pitch;
        s.current.hasStride = true;
        s.current.stride = pitch;
        s.sws = sws_getCachedContext(s.sws, w, h, AVPixelFormat(f->format), w, h, AV_PIX_FMT_BGR0,
                                     SWS_BICUBIC, nullptr, nullptr, nullptr);
        if (s.sws) {
            int space =
                f->colorspace == AVCOL_SPC_UNSPECIFIED ? SWS_CS_DEFAULT : int(f->colorspace);
            int full = isFullRange(f) ? 1 : 0;
            if (s.sws != s.configured || space != s.colorspace || full != s.fullRange) {
                const int* table = sws_getCoefficients(space);
                sws_setColorspaceDetails(s.sws, table, full, sws_getCoefficients(SWS_CS_DEFAULT), 1,
                                         0, 1 << 16, 1 << 16);
                s.configured = s.sws;
                s.colorspace = space;
                s.fullRange = full;
            }
            uint8_t* dst[4] = {s.pixels, nullptr, nullptr, nullptr};
            int dstStride[4] = {pitch, 0, 0, 0};
            if (sws_scale(s.sws, f->data, f->linesize, 0, h, dst, dstStride) == h) {
                out.sample.data = s.pixels;
                out.sample.size = s.size;
                out.sample.rows2D = true;
                out.sample.firstRow = 0;
                out.sample.pitch = pitch;
            }
        }
    }
    av_frame_unref(f);
    return out;
}

MediaRead readNext(Stream& s) {
    int refusals = 0;  // frames in a row the decoder could not make
    for (;;) {
        int r = avcodec_receive_frame(s.codec, s.frame);
        if (r == 0) return deliver(s);
        if (r == AVERROR_EOF) {
            MediaRead out;
            out.endOfStream = !s.readError;
            out.failed = s.readError;
            return out;
        }
        if (r == AVERROR(ENOMEM)) throw std::bad_alloc();
        if (r != AVERROR(EAGAIN)) {
            // A frame the decoder could not make is skipped; a decoder that
            // makes none at all is a failed decode.
            if (++refusals > kMaxRefusals) {
                MediaRead out;
                out.failed = true;
                return out;
            }
            continue;
        }
        if (s.draining) {
            MediaRead out;
            out.endOfStream = !s.readError;
            out.failed = s.readError;
            return out;
        }
        r = av_read_frame(s.format, s.packet);
        bool atEnd = s.format->pb && avio_feof(s.format->pb);
        // A packet cut short by the end of the file: the clip is truncated.
        bool cut = r >= 0 && s.packet->stream_index == s.index &&
                   (s.packet->flags & AV_PKT_FLAG_CORRUPT) && atEnd;
        if (r < 0 || cut) {
            // The frames still inside the decoder come out first; then the
            // read reports the end, or the failure.
            av_packet_unref(s.packet);
            s.readError = cut || (r != AVERROR_EOF && !atEnd);
            avcodec_send_packet(s.codec, nullptr);
            s.draining = true;
            continue;
        }
        if (s.packet->stream_index == s.index) {
            r = avcodec_send_packet(s.codec, s.packet);
            if (r == AVERROR(ENOMEM)) {
                av_packet_unref(s.packet);
                throw std::bad_alloc();
            }
            // Any other refusal (broken data) drops the packet, as a player would.
        }
        av_packet_unref(s.packet);
    }
}

MediaOpenResult openStream(const std::filesystem::path& path, Stream& s) {
    // Only plain files: a name never selects a network or device protocol.
    std::string url = "file:" + path.string();
    AVDictionary* options = nullptr;
    av_dict_set(&options, "protocol_whitelist", "file", 0);
    int r = avformat_open_input(&s.format, url.c_str(), nullptr, &options);
    av_dict_free(&options);
    if (r < 0) return MediaOpenResult::CannotOpen;
    if (avformat_find_stream_info(s.format, nullptr) < 0) return MediaOpenResult::CannotOpen;
    for (unsigned i = 0; i < s.format->nb_streams; ++i) {
        AVStream* st = s.format->streams[i];
        bool video = st->codecpar->codec_type == AVMEDIA_TYPE_VIDEO &&
                     !(st->disposition & AV_DISPOSITION_ATTACHED_PIC);
        if (video && s.index < 0) {
            s.index = int(i);
        } else {
            st->discard = AVDISCARD_ALL;
        }
    }
    if (s.index < 0) return MediaOpenResult::NoDecoder;
    AVStream* st = s.format->streams[s.index];
    const AVCodec* decoder = avcodec_find_decoder(st->codecpar->codec_id);
    if (!decoder) return MediaOpenResult::NoDecoder;
    s.codec = avcodec_alloc_context3(decoder);
    if (!s.codec) throw std::bad_alloc();
    if (avcodec_parameters_to_context(s.codec, st->codecpar) < 0) return MediaOpenResult::NoDecoder;
    s.codec->thread_count = 0;  // the decoder's own choice of threads
    s.codec->pkt_timebase = st->time_base;
    if (avcodec_open2(s.codec, decoder, nullptr) < 0) return MediaOpenResult::NoDecoder;
    s.packet = av_packet_alloc();
    s.frame = av_frame_alloc();
    if (!s.packet || !s.frame) throw std::bad_alloc();

    s.current.codedWidth = st->codecpar->width;
    s.current.codedHeight = st->codecpar->height;
    AVRational rate = av_guess_frame_rate(s.format, st, nullptr);
    if (rate.num > 0 && rate.den > 0) {
        s.current.rateNumerator = uint32_t(rate.num);
        s.current.rateDenominator = uint32_t(rate.den);
    }
    if (st->duration != AV_NOPTS_VALUE && st->duration > 0) {
        s.duration = av_rescale_q(st->duration, st->time_base, AVRational{1, 10000000});
    } else if (s.format->duration != AV_NOPTS_VALUE && s.format->duration > 0) {
        s.duration =
            av_rescale_q(s.format->duration, AVRational{1, AV_TIME_BASE}, AVRational{1, 10000000});
    }
    s.primed = readNext(s);
    s.primed.formatChanged = false;  // the format below already is the first frame's
    s.hasPrimed = true;
    return MediaOpenResult::Opened;
}

}  // namespace

#if defined(__SANITIZE_THREAD__)
// FFmpeg is not built with ThreadSanitizer: the reference counts and frame
// hand-over between its decoder threads use atomics it cannot see, so the
// allocator calls those make look like races. The sanitizer ignores what
// the calls from these libraries do; our own accesses stay checked.
extern "C" const char* __tsan_default_suppressions() {
    return "called_from_lib:libavcodec.so\n"
           "called_from_lib:libavformat.so\n"
           "called_from_lib:libavutil.so\n"
           "called_from_lib:libswscale.so\n";
}
#endif

Media ffmpegMedia() {
    Media m;
    m.startup = [] {
        av_log_set_level(AV_LOG_FATAL);  // the window reports failures itself
        return true;
    };
    m.shutdown = [] {};
    m.open = [](const std::filesystem::path& path, MediaSource& source) {
        auto s = std::make_shared<Stream>();
        MediaOpenResult r = openStream(path, *s);
        if (r != MediaOpenResult::Opened) return r;
        source.format = [s](MediaFormat& out) {
            if (s->current.codedWidth <= 0 || s->current.codedHeight <= 0) return false;
            out = s->current;
            return true;
        };
        source.duration = [s](int64_t& out) {
            if (s->duration < 0) return false;
            out = s->duration;
            return true;
        };
        source.read = [s]() {
            if (s->hasPrimed) {
                s->hasPrimed = false;
                return s->primed;
            }
            return readNext(*s);
        };
        return r;
    };
    return m;
}
