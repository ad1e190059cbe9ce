/*
 * Converts notices to JSON objects and arrays for storage and reads stored objects back into
 * notices; the optional detail is written and read only when present, so an absent detail stays
 * distinct from an empty one.
 */
#include "monitor/notice.h"

namespace quarn {

Json to_json(const NoticeItem& item) {
    Json object = Json::object();
    object["date"] = item.date;
    object["time"] = item.time;
    object["category"] = item.category;
    object["title"] = item.title;
    object["url"] = item.url;
    if (item.detail) object["detail"] = *item.detail;
    return object;
}

Json to_json(const std::vector<NoticeItem>& items) {
    Json array = Json::array();
    for (const auto& item : items) array.push_back(to_json(item));
    return array;
}

NoticeItem notice_from_json(const Json& object) {
    NoticeItem item;
    item.date = json_text(object, "date");
    item.time = json_text(object, "time");
    item.category = json_text(object, "category");
    item.title = json_text(object, "title");
    item.url = json_text(object, "url");
    // contains is asked only of an object, so a record that is not an object reads back with no
    // detail.
    if (object.is_object() && object.contains("detail")) item.detail = json_text(object, "detail");
    return item;
}

}  // namespace quarn
