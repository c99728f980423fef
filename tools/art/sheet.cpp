/*
 * Lays out one large PNG: a catalogue of the folder's pictures on top, and under it two mock-ups
 * of the window that show the pictures in place. draw_sheet loads the images, hands them to the
 * catalogue as a list and to the mock-ups as a lookup by file name, and works out the page height
 * from the number of pictures. The drawing helpers share one QPainter and leave their font, pen
 * and smoothing set on it, so code that draws next sets what it needs. Moves of the origin and
 * clips are bracketed by save and restore.
 */
#include "tools/art/sheet.hpp"

#include <QColor>
#include <QDir>
#include <QFont>
#include <QImage>
#include <QPainter>
#include <QSvgRenderer>
#include <algorithm>
#include <map>
#include <vector>

namespace art {
namespace {

// Exactly two mock-ups of 1180 pixels side by side: 20 + 1180 + 40 + 1180 + 20 = 2440. A change
// here or to the margin has to keep that sum.
constexpr int kSheetWidth = 2440;
constexpr int kMargin = 20;
const QColor kSheetColour(0x07, 0x15, 0x24);
const QColor kCream(0xe9, 0xe3, 0xcf);
const QColor kGrey(0xa9, 0xb3, 0xb8);

// Big pictures first, then the icons; any other picture of the folder follows these.
const char* const kOrder[] = {
    "background.png", "panel_frame.png", "play_texture.png", "signin_frame.svg", "emblem.png",
    "cat.png",        "avatar.png",      "grass_block.png",  "satchel.png",      "horseshoe.png",
    "gear.png",       "signal_3.png",    "signal_2.svg",     "signal_1.svg",     "signal_none.svg",
    "telegram.svg",   "discord.svg",
};

struct Picture {
  QString name;
  QImage image;
};

// An SVG is drawn once at its own default size and is a plain bitmap from then on, so later
// enlargement does not redraw its shapes. Either kind of file reports a failure as an error that
// carries its path.
std::expected<QImage, std::string> load(const QString& path) {
  if (path.endsWith(".svg")) {
    QSvgRenderer renderer(path);
    if (!renderer.isValid()) return std::unexpected("not a valid SVG: " + path.toStdString());
    QImage image(renderer.defaultSize(), QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds undefined pixels, and the SVG covers just a part of them.
    image.fill(Qt::transparent);
    QPainter painter(&image);
    renderer.render(&painter);
    return image;
  }
  QImage image(path);
  if (image.isNull()) return std::unexpected("cannot read " + path.toStdString());
  return image;
}

// Sizes are in pixels, not points, so the layout does not depend on the resolution of the device
// painted on.
QFont font(const QString& family, int pixel_size, int weight = QFont::Normal) {
  QFont result(family);
  result.setPixelSize(pixel_size);
  result.setWeight(static_cast<QFont::Weight>(weight));
  return result;
}

// The font and the pen stay set afterwards, so a frame drawn after a text needs its own setPen
// first.
void text(QPainter& painter, const QRectF& box, const QString& value, const QFont& with,
          const QColor& colour, int flags = Qt::AlignLeft | Qt::AlignVCenter) {
  painter.setFont(with);
  painter.setPen(colour);
  painter.drawText(box, flags, value);
}

// The picture scaled to fit the box, proportions kept, centred.
QRectF fitted(const QSizeF& size, const QRectF& box) {
  // For example, a 360 × 379 picture in a 24 × 24 box becomes about 22.8 × 24 and starts 0.6 to
  // the right of the box's left edge.
  const QSizeF scaled = size.scaled(box.size(), Qt::KeepAspectRatio);
  return QRectF(box.x() + (box.width() - scaled.width()) / 2,
                box.y() + (box.height() - scaled.height()) / 2, scaled.width(), scaled.height());
}

// Sets the smoothing hint on every call, because the hint stays on the painter and a preceding
// draw_crisp would have turned it off.
void draw_fit(QPainter& painter, const QImage& image, const QRectF& box, bool smooth = true) {
  painter.setRenderHint(QPainter::SmoothPixmapTransform, smooth);
  painter.drawImage(fitted(image.size(), box), image);
}

void checker(QPainter& painter, const QRectF& box) {
  const QColor dark(0x0b, 0x20, 0x35);
  const QColor light(0x12, 0x2a, 0x3d);
  painter.save();
  // The squares at the right and bottom may stick out of the box: a height of 260 takes 17 rows of
  // 16, and the last shows 4 pixels. The clip cuts them, and the restore below brings back the
  // caller's clip.
  painter.setClipRect(box);
  for (int y = 0; y * 16 < box.height(); ++y) {
    for (int x = 0; x * 16 < box.width(); ++x) {
      painter.fillRect(QRectF(box.x() + x * 16, box.y() + y * 16, 16, 16),
                       (x + y) % 2 == 0 ? dark : light);
    }
  }
  painter.restore();
}

// One cell of the catalogue: the picture on a checker (its transparent parts show), enlarged
// without smoothing so its cells stay sharp, reduced with smoothing; then its file name and size.
void catalogue_cell(QPainter& painter, const Picture& picture, const QRectF& cell) {
  // The lowest 30 pixels of the cell are kept for the caption: a gap of 4 and a text box of 24.
  const QRectF box(cell.x(), cell.y(), cell.width(), cell.height() - 30);
  checker(painter, box);
  const QRectF inner = box.adjusted(6, 6, -6, -6);
  // The proportions are kept, so comparing widths is enough to tell enlarging from reducing. A
  // picture at exactly its own size counts as enlarged and is drawn without smoothing.
  const bool enlarged = fitted(picture.image.size(), inner).width() >= picture.image.width();
  draw_fit(painter, picture.image, inner, !enlarged && !picture.name.startsWith("play_texture"));
  text(painter, QRectF(cell.x(), box.bottom() + 4, cell.width(), 24),
       QString("%1  %2 × %3")
           .arg(picture.name)
           .arg(picture.image.width())
           .arg(picture.image.height()),
       font("DejaVu Sans", 15), kCream);
}

// Finds loaded pictures by file name for the mock-ups. A name that was not loaded makes at()
// throw; the names the mock-ups use are all in kOrder, and draw_sheet stops earlier if one of
// those cannot be loaded. A picture newly used in a mock-up therefore belongs in kOrder too.
class Pictures {
 public:
  explicit Pictures(const std::vector<Picture>& all) {
    for (const Picture& picture : all) by_name_[picture.name] = picture.image;
  }
  const QImage& operator[](const char* name) const { return by_name_.at(name); }

 private:
  std::map<QString, QImage> by_name_;
};

// Draws the image into the box without smoothing (the window shows pixel art crisp there).
void draw_crisp(QPainter& painter, const QImage& image, const QRectF& box) {
  painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
  painter.drawImage(box, image);
}

void background(QPainter& painter, const Pictures& art) {
  const QImage& picture = art["background.png"];
  // The picture covers the whole window, and what hangs over is cut evenly. At 1672 × 941 the
  // height decides: the width becomes about 1333, so some 76 pixels are lost on each side, which
  // is why the clip is needed.
  const QSizeF cover =
      QSizeF(picture.size()).scaled(QSizeF(1180, 750), Qt::KeepAspectRatioByExpanding);
  painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
  painter.save();
  painter.setClipRect(QRectF(0, 0, 1180, 750));
  painter.drawImage(
      QRectF((1180 - cover.width()) / 2, (750 - cover.height()) / 2, cover.width(), cover.height()),
      picture);
  painter.restore();
  // A dark veil of 40% (0x66 of 255) over the picture, laid before the title bar and panels so
  // that it dims the background alone.
  painter.fillRect(QRectF(0, 0, 1180, 750), QColor(0x02, 0x0a, 0x12, 0x66));
}

// Works in window coordinates, so it is called before the origin moves below the bar. The flag
// changes just the two lines of text beside the avatar.
void title_bar(QPainter& painter, const Pictures& art, bool signed_in) {
  painter.fillRect(QRectF(0, 0, 1180, 60), QColor(0x06, 0x14, 0x21, 0xee));
  painter.setPen(QColor(0x29, 0x49, 0x5a));
  painter.drawRect(QRectF(0.5, 0.5, 1179, 59));
  draw_fit(painter, art["avatar.png"], QRectF(16, 8, 44, 44));
  text(painter, QRectF(72, 10, 220, 23), signed_in ? "Steve_Q" : "Войти в аккаунт",
       font("Segoe UI", 16, 600), kCream);
  text(painter, QRectF(72, 34, 220, 16), signed_in ? "Управление профилем" : "Telegram или Discord",
       font("Segoe UI", 11), kGrey);
  draw_fit(painter, art["gear.png"], QRectF(1180 - 158 + 8, 18, 24, 24));
  text(painter, QRectF(1180 - 108, 0, 54, 60), "─", font("Segoe UI", 22), kCream, Qt::AlignCenter);
  text(painter, QRectF(1180 - 54, 0, 54, 60), "×", font("Segoe UI", 28), QColor(0xef, 0xb3, 0x9b),
       Qt::AlignCenter);
}

// The home screen's pictures where the screen puts them, with sample texts.
void home_mock_up(QPainter& painter, const Pictures& art) {
  background(painter, art);
  title_bar(painter, art, false);
  painter.save();
  // From here y = 0 is the lower edge of the title bar, and the 690 of h is the window's 750 less
  // those 60.
  painter.translate(0, 60);
  const double w = 1180;
  const double h = 690;
  const double pw = 0.7 * w;
  // The height follows from the frame picture's 1644 × 957 proportions: a width of 826 gives about
  // 481. The positions inside the panel are fractions of these two numbers.
  const double ph = pw * 957 / 1644;
  painter.save();
  painter.translate((w - pw) / 2, 12);
  painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
  painter.drawImage(QRectF(0, 0, pw, ph), art["panel_frame.png"]);
  // The emblem starts 18 pixels above the panel's top edge and is painted after the frame, so it
  // lies over it.
  draw_fit(painter, art["emblem.png"],
           QRectF((pw - 0.28 * pw) / 2, -18, 0.28 * pw, 0.28 * pw * 422 / 531));
  text(painter, QRectF(0.15 * pw, 0.26 * ph, 0.7 * pw, 0.15 * ph), "Quorvale",
       font("Trebuchet MS", 40), kCream, Qt::AlignCenter);
  const double tile_w = 0.37 * pw;
  const double tile_h = 0.18 * ph;
  const struct {
    double x;
    const char* icon;
    const char* label;
    const char* value;
    QColor label_colour;
  } tiles[] = {
      {0.1 * pw, "grass_block.png", "Версия", "Quorvale 1.21.1", kGrey},
      {0.53 * pw, "signal_3.png", "Сервер онлайн", "play.quorvale.net", QColor(0x97, 0xd1, 0x3e)}};
  for (const auto& tile : tiles) {
    const double y = 0.5 * ph;
    // The icon and the two lines of text are centred in the tile's height separately. The text
    // block is 48 high: the value starts 22 below the label and takes 26.
    draw_fit(painter, art[tile.icon], QRectF(tile.x + 16, y + (tile_h - 40) / 2, 40, 40));
    text(painter, QRectF(tile.x + 72, y + (tile_h - 48) / 2, tile_w - 88, 18), tile.label,
         font("Segoe UI", 12, 600), tile.label_colour);
    text(painter, QRectF(tile.x + 72, y + (tile_h - 48) / 2 + 22, tile_w - 88, 26), tile.value,
         font("Consolas", 16, 700), kCream);
  }
  // The ping shares the label's row in the second tile, aligned to the right end of the same text
  // box.
  text(painter, QRectF(0.53 * pw + 72, 0.5 * ph + (tile_h - 48) / 2, tile_w - 88, 18), "42 ms",
       font("Consolas", 13, 700), QColor(0x97, 0xd1, 0x3e), Qt::AlignRight | Qt::AlignVCenter);
  // The button's place is measured in the frame picture's own pixels (360, 684, 948 × 256 of 1644
  // × 957) and scaled with the panel, so it keeps its place in the frame when pw changes.
  const QRectF button(pw * 360 / 1644, ph * 684 / 957, pw * 948 / 1644, ph * 256 / 957);
  draw_crisp(painter, art["play_texture.png"], button);
  painter.fillRect(button, QColor(0x12, 0x0a, 0x03, 0x33));
  painter.setPen(QPen(QColor(0x38, 0x25, 0x14), 3));
  // A pen is centred on its line, so moving in by half of its 3 pixels keeps the border inside the
  // button. The pale line at 4.5 then covers the pixel from 4 to 5, with one pixel of texture
  // between the two.
  painter.drawRect(button.adjusted(1.5, 1.5, -1.5, -1.5));
  painter.setPen(QColor(0xb9, 0xdc, 0x62));
  painter.drawRect(button.adjusted(4.5, 4.5, -4.5, -4.5));
  QFont caption = font("Segoe UI", 29, 600);
  caption.setLetterSpacing(QFont::AbsoluteSpacing, 2);
  text(painter, button, "Играть", caption, QColor(0xff, 0xf9, 0xe9), Qt::AlignCenter);
  // Leaves the panel's coordinates; what follows is placed from the content area's top-left corner
  // again.
  painter.restore();
  // The spinner, turned a little as it is between two ticks.
  painter.save();
  // The origin moves to the spinner's centre before the turn, and the picture is drawn around (0,
  // 0), so it rotates in place. The centre lies 18 pixels plus half the spinner's height below the
  // panel.
  painter.translate(w / 2, 12 + ph + 18 + 20);
  painter.rotate(28);
  draw_fit(painter, art["horseshoe.png"], QRectF(-20, -20, 40, 40));
  painter.restore();
  const QRectF bar(28, h - 114, w - 56, 104);
  painter.setPen(QPen(QColor(0x31, 0x54, 0x6a), 2));
  painter.setBrush(QColor(0x06, 0x17, 0x27, 242));
  painter.drawRect(bar.adjusted(1, 1, -1, -1));
  // Without this the progress track's drawRect further down would fill the track with the bar's
  // colour and hide its own dark ground.
  painter.setBrush(Qt::NoBrush);
  draw_fit(painter, art["satchel.png"], QRectF(bar.x() + 8, bar.y() + 8, 24, 24));
  text(painter, QRectF(bar.x() + 44, bar.y() + 8, 500, 24), "Загрузка библиотек",
       font("Segoe UI", 15, 700), kCream);
  text(painter, QRectF(bar.x() + 8, bar.y() + 38, 900, 22), "Скачиваем файлы игры",
       font("Segoe UI", 13), kCream);
  // The width leaves 8 pixels at each side, and a gap of 12 and a column of 72 for the percentage.
  const QRectF track(bar.x() + 8, bar.y() + 66, bar.width() - 16 - 12 - 72, 22);
  painter.fillRect(track, QColor(0x02, 0x0a, 0x12));
  painter.setPen(QPen(QColor(0x29, 0x48, 0x5b), 2));
  painter.drawRect(track.adjusted(1, 1, -1, -1));
  painter.fillRect(QRectF(track.x() + 4, track.y() + 4, (track.width() - 8) * 0.42, 14),
                   QColor(0x74, 0xae, 0x2a));
  // A lighter strip on the upper 3 pixels of the fill; it has the same width and must be painted
  // after it.
  painter.fillRect(QRectF(track.x() + 4, track.y() + 4, (track.width() - 8) * 0.42, 3),
                   QColor(0x97, 0xd1, 0x3e));
  text(painter, QRectF(track.right() + 12, bar.y() + 66, 72, 28), "42%", font("Consolas", 20, 700),
       kCream, Qt::AlignCenter);
  // The height is 78 × 547 / 506, the cat picture's proportions. The lower edge comes to h − 108,
  // which is 6 pixels below the bar's top at h − 114, so the cat is drawn last to stand in front
  // of the bar.
  draw_fit(painter, art["cat.png"], QRectF(w - 126, h - 192.32016, 78, 84.32016));
  painter.restore();
}

// The sign-in screen's pictures where the screen puts them: the frame, the emblem and the two
// method cards with their icons; the account card signed in.
void sign_in_mock_up(QPainter& painter, const Pictures& art) {
  background(painter, art);
  title_bar(painter, art, true);
  painter.save();
  // Centres the 940 × 608 frame: (1180 − 940) / 2 = 120 across, and 60 for the title bar plus (690
  // − 608) / 2 = 41 down.
  painter.translate(120, 101);
  draw_crisp(painter, art["signin_frame.svg"], QRectF(0, 0, 940, 608));
  painter.fillRect(QRectF(306, 100, 1, 456), QColor(0x31, 0x42, 0x50));
  draw_fit(painter, art["emblem.png"], QRectF(48, 128, 226, 180));
  text(painter, QRectF(38, 328, 244, 42), "Quorvale", font("Trebuchet MS", 25), kCream,
       Qt::AlignHCenter | Qt::AlignTop);
  text(painter, QRectF(54, 382, 212, 84), "Твой мир,\nтвоя история.", font("Segoe UI", 21), kGrey,
       Qt::AlignHCenter | Qt::AlignTop);
  text(painter, QRectF(344, 96, 556, 44), "Вход в аккаунт", font("Trebuchet MS", 34), kCream);
  // The second card starts 287 further on, its width of 269 plus a gap of 18, so the pair ends at
  // x = 900, level with the heading's box.
  const struct {
    double x;
    const char* icon;
    const char* name;
  } cards[] = {{344, "telegram.svg", "Telegram"}, {344 + 287, "discord.svg", "Discord"}};
  for (const auto& card : cards) {
    const QRectF box(card.x, 200, 269, 254);
    painter.setPen(QPen(QColor(0x40, 0x54, 0x64), 2));
    painter.setBrush(QColor(0x10, 0x28, 0x3b));
    painter.drawRect(box.adjusted(1, 1, -1, -1));
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QColor(0x26, 0x3e, 0x4f));
    painter.drawRect(box.adjusted(5.5, 5.5, -5.5, -5.5));
    draw_fit(painter, art[card.icon], QRectF(box.x() + 20, box.y() + 20, 76, 76));
    text(painter, QRectF(box.x() + 20, box.y() + 106, 229, 32), card.name,
         font("Segoe UI", 24, 600), kCream);
  }
  // The account page's avatar at its size, and the four signal icons in a row.
  draw_fit(painter, art["avatar.png"], QRectF(344, 476, 96, 96));
  const char* const signal_icons[] = {"signal_3.png", "signal_2.svg", "signal_1.svg",
                                      "signal_none.svg"};
  for (int i = 0; i < 4; ++i) {
    draw_fit(painter, art[signal_icons[i]], QRectF(470 + i * 56, 504, 40, 40));
  }
  painter.restore();
}

}  // namespace

std::expected<void, std::string> draw_sheet(const std::filesystem::path& images,
                                            const std::filesystem::path& sheet) {
  const QDir folder(QString::fromStdString(images.string()));
  QStringList names;
  // The listed names go in whether or not the folder has them, so a missing one fails in load and
  // no sheet is written. Other files follow sorted by name.
  for (const char* name : kOrder) names << name;
  for (const QString& name : folder.entryList({"*.png", "*.svg"}, QDir::Files, QDir::Name)) {
    if (!names.contains(name)) names << name;
  }
  std::vector<Picture> all;
  for (const QString& name : names) {
    auto image = load(folder.filePath(name));
    if (!image) return std::unexpected(image.error());
    all.push_back({name, *image});
  }
  const Pictures art(all);

  const int big_w = (kSheetWidth - 2 * kMargin - 3 * kMargin) / 4;
  const int big_h = 380;
  const int small_per_row = 7;
  const int small_w = (kSheetWidth - 2 * kMargin - (small_per_row - 1) * kMargin) / small_per_row;
  const int small_h = 290;
  // The first four pictures fill the big row. Every name in kOrder has to load, so the count
  // cannot fall below zero here.
  const int small_count = static_cast<int>(all.size()) - 4;
  // Rounds up to whole rows: 13 small pictures in rows of 7 give (13 + 6) / 7 = 2.
  const int small_rows = (small_count + small_per_row - 1) / small_per_row;
  const int mock_y = kMargin + 40 + big_h + kMargin + small_rows * (small_h + kMargin) + 40;
  QImage page(kSheetWidth, mock_y + 750 + kMargin, QImage::Format_ARGB32_Premultiplied);
  page.fill(kSheetColour);
  QPainter painter(&page);
  painter.setRenderHint(QPainter::Antialiasing, false);
  text(painter, QRectF(kMargin, kMargin, 1600, 32),
       "Quorvale Launcher: every picture of desktop/ui/images", font("DejaVu Sans", 24, 600),
       kCream);
  for (int i = 0; i < static_cast<int>(all.size()); ++i) {
    if (i < 4) {
      catalogue_cell(painter, all[i],
                     QRectF(kMargin + i * (big_w + kMargin), kMargin + 40, big_w, big_h));
    } else {
      const int k = i - 4;
      catalogue_cell(
          painter, all[i],
          QRectF(kMargin + (k % small_per_row) * (small_w + kMargin),
                 kMargin + 40 + big_h + kMargin + (k / small_per_row) * (small_h + kMargin),
                 small_w, small_h));
    }
  }
  text(painter, QRectF(kMargin, mock_y - 36, 2000, 30),
       "In place at window size (a mock-up of the pictures with sample texts, not the window)",
       font("DejaVu Sans", 20, 600), kCream);
  painter.save();
  painter.translate(kMargin, mock_y);
  // Keeps the mock-up within its own window area, so nothing spills onto the catalogue or the
  // neighbouring mock-up.
  painter.setClipRect(QRectF(0, 0, 1180, 750));
  home_mock_up(painter, art);
  painter.restore();
  painter.save();
  painter.translate(kMargin + 1180 + kMargin * 2, mock_y);
  painter.setClipRect(QRectF(0, 0, 1180, 750));
  sign_in_mock_up(painter, art);
  painter.restore();
  // Painting has to end before the page is converted and saved. The page was filled with an opaque
  // colour, so dropping the alpha channel loses nothing.
  painter.end();
  if (!page.convertToFormat(QImage::Format_RGB32)
           .save(QString::fromStdString(sheet.string()), "PNG", 0)) {
    return std::unexpected("cannot write " + sheet.string());
  }
  return {};
}

}  // namespace art
