/*
 * Captures the focused sway window. It reads the layout tree from swaymsg, finds the focused node
 * depth-first, formats its rectangle as grim's geometry and runs grim through run_source. A
 * failure of swaymsg or grim is logged and gives none, and a tree with no focused window gives
 * none without logging. available checks the session's SWAYSOCK and both programs in the cleaned
 * environment.
 */
#include "capture/sway_window.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include "capture/capture.h"
#include "core/logger.h"
#include "core/utils_env.h"

namespace lumora::capture::sway {
namespace {

Logger log()
{
    return get_logger("capture");
}

std::optional<QJsonObject> focused_node(const QJsonObject& node)
{
    // A node is checked before its children, "nodes" before "floating_nodes", and the first
    // focused node found wins.
    if (node.value(QStringLiteral("focused")).toBool())
        return node;
    for (const char* key : {"nodes", "floating_nodes"}) {
        // A missing key gives an empty array, and a child that is not an object becomes an empty
        // object, which is never focused.
        for (const QJsonValue& child : node.value(QLatin1String(key)).toArray()) {
            if (std::optional<QJsonObject> found = focused_node(child.toObject()))
                return found;
        }
    }
    return std::nullopt;
}

} // namespace

bool available()
{
    const QProcessEnvironment env = clean_subprocess_env();
    return !env.value(QStringLiteral("SWAYSOCK")).isEmpty() &&
           !find_program(QStringLiteral("swaymsg"), env).isEmpty() &&
           !find_program(QStringLiteral("grim"), env).isEmpty();
}

std::optional<QRect> focused_rect(const QByteArray& tree)
{
    const QJsonDocument document = QJsonDocument::fromJson(tree);
    if (!document.isObject())
        return std::nullopt;
    const std::optional<QJsonObject> node = focused_node(document.object());
    if (!node)
        return std::nullopt;
    // Outputs, workspaces and the root take the focus when no window has it.
    const QString type = node->value(QStringLiteral("type")).toString();
    if (type != QLatin1String("con") && type != QLatin1String("floating_con"))
        return std::nullopt;
    const QJsonObject rect = node->value(QStringLiteral("rect")).toObject();
    // Missing fields read as 0, so they yield an empty rectangle and therefore none.
    const QRect result(rect.value(QStringLiteral("x")).toInt(), rect.value(QStringLiteral("y")).toInt(),
                       rect.value(QStringLiteral("width")).toInt(),
                       rect.value(QStringLiteral("height")).toInt());
    if (result.isEmpty())
        return std::nullopt;
    return result;
}

QString grim_geometry(const QRect& rect)
{
    // Example: QRect(10,20,800,600) gives "10,20 800x600".
    return QStringLiteral("%1,%2 %3x%4").arg(rect.x()).arg(rect.y()).arg(rect.width()).arg(rect.height());
}

std::optional<QImage> focused_window()
{
    const ProcessResult tree = run_process(
        QStringLiteral("swaymsg"), {QStringLiteral("-t"), QStringLiteral("get_tree")}, SWAYMSG_TIMEOUT_MS);
    if (!tree.ok()) {
        log().warning(QStringLiteral("Fenster nicht lesbar: swaymsg -t get_tree: ") +
                      (tree.error.isEmpty() ? QString::fromUtf8(tree.err).trimmed() : tree.error));
        return std::nullopt;
    }
    const std::optional<QRect> rect = focused_rect(tree.out);
    if (!rect)
        return std::nullopt;
    try {
        return run_source(
            {QStringLiteral("grim"), QStringLiteral("-g"), grim_geometry(*rect), QStringLiteral("{out}")});
    } catch (const std::exception& e) {
        log().warning(QStringLiteral("Fenster nicht lesbar: ") + QString::fromUtf8(e.what()));
        return std::nullopt;
    }
}

} // namespace lumora::capture::sway
