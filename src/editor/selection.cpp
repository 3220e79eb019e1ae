/*
 * Carries out edits on a set of objects at once and works out the places for a group drag. The
 * chosen ids are mostly reduced first to those that name a record, in stacking order, and then
 * matched to records in doc.objects or to boxes in a BoxMap. Moving and aligning gather a list of
 * places and hand it to place_objects, which does the writing, so a position that cannot be read
 * throws before the document is touched. A drag builds a GroupMove at the press and then asks it
 * for places with each pointer position; it changes no document itself.
 */
#include "editor/selection.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "common/arith.h"
#include "common/error.h"

namespace vellora {

namespace {

// The first record of each id, as the document's own lookup finds it.
std::unordered_map<std::string, Record*> records_by_id(Document& doc) {
    std::unordered_map<std::string, Record*> by_id;
    // The pointers lead into doc.objects, so the map is good only until a record is added or
    // removed there. Records without an id are left out.
    for (Record& rec : doc.objects)
        if (const std::string* id = record_id(rec)) by_id.emplace(*id, &rec);
    return by_id;
}

// Where the object stands: a file may leave the position out, and then it is drawn (and moved
// from) where the renderers put it, 20 for texts and rectangles, else 0.
std::pair<std::int64_t, std::int64_t> position_of(const Record& rec) {
    const ObjectKind kind = kind_of(&rec);
    const std::int64_t fallback = (kind == ObjectKind::text || kind == ObjectKind::rect) ? 20 : 0;
    return {read_int(rec, "x", fallback), read_int(rec, "y", fallback)};
}

}  // namespace

// Walks the document's order rather than the ids given, so the result does not depend on how they
// were listed. The check against existing ids matters to callers that look records up with at(),
// which throws for an unknown id; seen drops an id that object_order holds twice.
std::vector<std::string> in_stacking_order(const Document& doc, const std::vector<std::string>& ids) {
    const std::unordered_set<std::string> wanted(ids.begin(), ids.end());
    const std::unordered_set<std::string> existing = taken_ids(doc);
    std::unordered_set<std::string> seen;
    std::vector<std::string> out;
    for (const std::string& id : doc.object_order)
        if (wanted.count(id) && existing.count(id) && seen.insert(id).second) out.push_back(id);
    return out;
}

bool move_objects(Document& doc, const std::vector<std::string>& ids, std::int64_t dx, std::int64_t dy) {
    const auto by_id = records_by_id(doc);
    std::vector<Place> places;
    // All positions are read before the first write: if the third of three cannot be read, the
    // first two have not moved either.
    for (const std::string& id : in_stacking_order(doc, ids)) {
        const auto [x, y] = position_of(*by_id.at(id));
        places.push_back({id, x + dx, y + dy});
    }
    place_objects(doc, places);
    // True says that an object was found, not that it moved: an offset of (0, 0) returns true as
    // well.
    return !places.empty();
}

void place_objects(Document& doc, const std::vector<Place>& places) {
    const auto by_id = records_by_id(doc);
    for (const Place& p : places) {
        const auto it = by_id.find(p.id);
        if (it == by_id.end()) continue;
        Record& rec = *it->second;
        // Only what changes is written: an object that stays keeps its record as it was.
        for (const auto& [key, value] : {std::pair{"x", p.x}, std::pair{"y", p.y}}) {
            bool same = false;
            try {
                // A missing key counts as different and is written: a text without x, moved by (0,
                // 5), gets x = 20 stored. A value that cannot be read throws here, leaves same
                // false and is replaced.
                same = has_key(rec, key) && read_int(rec, key, 0) == value;
            } catch (const Error&) {
            }
            if (!same) rec[key] = value;
        }
    }
}

std::vector<std::string> duplicate_objects(Document& doc, const std::vector<std::string>& ids) {
    const auto by_id = records_by_id(doc);
    const std::vector<std::string> sources = in_stacking_order(doc, ids);
    std::unordered_set<std::string> taken = taken_ids(doc);
    // The copies wait here until the reading is done. Adding them to doc.objects inside the loop
    // could move the records that by_id points to, and a later unreadable position would leave
    // half the copies behind.
    std::vector<Record> copies;
    std::vector<std::string> copy_ids;
    for (const std::string& source : sources) {
        const Record& rec = *by_id.at(source);
        Record copy = rec;
        const std::int64_t x = read_int(rec, "x", 0) + 8;
        const std::int64_t y = read_int(rec, "y", 0) + 8;
        const std::string id = new_id_not_in(taken);
        copy["id"] = id;
        copy["x"] = x;
        copy["y"] = y;
        copies.push_back(std::move(copy));
        copy_ids.push_back(id);
    }
    for (std::size_t i = 0; i < copies.size(); ++i) {
        doc.objects.push_back(std::move(copies[i]));
        // Inserting at the source's own place puts the copy directly before it: sources a and b in
        // the order a, b give a', a, b', b. The source is looked up again each time because
        // earlier inserts shift the positions.
        const auto at = std::find(doc.object_order.begin(), doc.object_order.end(), sources[i]);
        doc.object_order.insert(at, copy_ids[i]);
    }
    return copy_ids;
}

bool delete_objects(Document& doc, const std::vector<std::string>& ids) {
    const std::vector<std::string> gone_list = in_stacking_order(doc, ids);
    if (gone_list.empty()) return false;
    const std::unordered_set<std::string> gone(gone_list.begin(), gone_list.end());
    // Removes each record with a chosen id, also a second one sharing it; records without an id
    // stay.
    std::erase_if(doc.objects, [&](const Record& rec) {
        const std::string* id = record_id(rec);
        return id && gone.count(*id);
    });
    std::erase_if(doc.object_order, [&](const std::string& id) { return gone.count(id) > 0; });
    if (doc.object_order.empty()) doc.selected_object_id.reset();
    else doc.selected_object_id = doc.object_order.front();
    return true;
}

bool layer_objects(Document& doc, const std::vector<std::string>& ids, Layering how) {
    const std::unordered_set<std::string> chosen(ids.begin(), ids.end());
    std::vector<std::string>& order = doc.object_order;
    // Kept for the comparison at the end, which tells whether the layering had any effect, such as
    // when the chosen objects were already in front.
    const std::vector<std::string> before = order;
    const auto is_chosen = [&](const std::string& id) { return chosen.count(id) > 0; };
    switch (how) {
        case Layering::to_front: std::stable_partition(order.begin(), order.end(), is_chosen); break;
        case Layering::to_back:
            std::stable_partition(order.begin(), order.end(), [&](const std::string& id) { return !is_chosen(id); });
            break;
        case Layering::forward:
            // From the front: each chosen object steps past the unchosen one before it, so a run
            // of chosen objects moves as a block and one already in front stays.
            for (std::size_t i = 1; i < order.size(); ++i)
                if (is_chosen(order[i]) && !is_chosen(order[i - 1])) std::swap(order[i], order[i - 1]);
            break;
        case Layering::backward:
            // Runs from the back for the same reason that forward runs from the front. With b and
            // c chosen in a, b, c, d, first c passes d, then b passes d, giving a, d, b, c. The
            // condition keeps i at 1 or more in the body, and an empty order or a single entry
            // never enters it.
            for (std::size_t i = order.size(); i-- > 1;)
                if (is_chosen(order[i - 1]) && !is_chosen(order[i])) std::swap(order[i], order[i - 1]);
            break;
    }
    return order != before;
}

// Ids without a box are passed over; when none has one, the result is empty and callers must check
// for that.
std::optional<BBox> common_frame(const BoxMap& boxes, const std::vector<std::string>& ids) {
    std::optional<BBox> frame;
    for (const std::string& id : ids) {
        const auto it = boxes.find(id);
        if (it == boxes.end()) continue;
        const BBox& b = it->second;
        if (!frame) {
            frame = b;
            continue;
        }
        frame->x1 = std::min(frame->x1, b.x1);
        frame->y1 = std::min(frame->y1, b.y1);
        frame->x2 = std::max(frame->x2, b.x2);
        frame->y2 = std::max(frame->y2, b.y2);
    }
    return frame;
}

std::vector<std::string> objects_touching(const Document& doc, const BoxMap& boxes, const BBox& frame) {
    std::vector<std::string> touched;
    for (const std::string& id : doc.object_order) {
        const auto it = boxes.find(id);
        if (it == boxes.end()) continue;
        const BBox& b = it->second;
        // Two ranges meet when each starts no later than the other ends: a box from 10 to 20
        // touches a frame from 20 to 30. This expects a frame with x1 <= x2 and y1 <= y2.
        if (b.x1 <= frame.x2 && frame.x1 <= b.x2 && b.y1 <= frame.y2 && frame.y1 <= b.y2) touched.push_back(id);
    }
    return in_stacking_order(doc, touched);
}

bool align_objects(Document& doc, const BoxMap& boxes, const std::vector<std::string>& ids, const BBox& frame,
                   AlignTo to) {
    const auto by_id = records_by_id(doc);
    std::vector<Place> places;
    bool moved = false;
    for (const std::string& id : in_stacking_order(doc, ids)) {
        const auto box = boxes.find(id);
        if (box == boxes.end()) continue;
        const BBox& b = box->second;
        const Record& rec = *by_id.at(id);
        std::int64_t x = read_int(rec, "x", 0), y = read_int(rec, "y", 0);
        // Centres as a single object is centred on the display: the half truncated toward zero.
        const auto centred = [](int from, int to, int size) {
            // For a frame from 0 to 101 and a box 20 wide this is 40.5, so the box starts at 40.
            // The sum is taken in double, so large coordinates cannot overflow an int.
            return trunc_to_int((static_cast<double>(from) + to - size) / 2.0);
        };
        // The shift is measured between box and frame and added to the stored position, so a
        // distance between the two survives. With x = 10, a box starting at 12 and a frame
        // starting at 5, x becomes 10 + 5 - 12 = 3.
        switch (to) {
            case AlignTo::left: x += frame.x1 - b.x1; break;
            case AlignTo::right: x += frame.x2 - b.x2; break;
            case AlignTo::centre: x += centred(frame.x1, frame.x2, b.x2 - b.x1) - b.x1; break;
            case AlignTo::top: y += frame.y1 - b.y1; break;
            case AlignTo::bottom: y += frame.y2 - b.y2; break;
            case AlignTo::middle: y += centred(frame.y1, frame.y2, b.y2 - b.y1) - b.y1; break;
        }
        moved = moved || x != read_int(rec, "x", 0) || y != read_int(rec, "y", 0);
        places.push_back({id, x, y});
    }
    // When no position changes, nothing is written at all, not even a missing x or y.
    if (moved) place_objects(doc, places);
    return moved;
}

std::vector<BBox> boxes_except(const BoxMap& boxes, const std::vector<std::string>& ids) {
    const std::unordered_set<std::string> skip(ids.begin(), ids.end());
    std::vector<BBox> out;
    out.reserve(boxes.size());
    for (const auto& [id, box] : boxes)
        if (!skip.count(id)) out.push_back(box);
    return out;
}

// Members are initialised in the order of their declaration, so ids_ must stay declared before
// frame_ and targets_, which both read the filtered list. The group's own boxes are kept out of
// the targets, else it would snap to where it started.
GroupMove::GroupMove(const Document& doc, const BoxMap& boxes, const std::vector<std::string>& ids, int x, int y)
    : ids_(in_stacking_order(doc, ids)),
      frame_(common_frame(boxes, ids_)),
      targets_(boxes_except(boxes, ids_)),
      press_x_(x),
      press_y_(y) {
    for (const std::string& id : ids_) {
        const auto box = boxes.find(id);
        if (box != boxes.end()) {
            start_.push_back({id, box->second.x1, box->second.y1});
            continue;
        }
        // Drawn nothing (an empty text): it goes along from its own position, or stays where a
        // position from a file cannot be read.
        try {
            const auto [px, py] = position_of(*doc.get_object(id));
            start_.push_back({id, px, py});
        } catch (const Error&) {
        }
    }
}

std::vector<Place> GroupMove::motion(int x, int y, SnapReach reach, std::vector<SnapGuide>& guides) const {
    // Measured from the press and not from the last motion, so snapping corrections do not add up
    // over a drag.
    std::int64_t dx = static_cast<std::int64_t>(x) - press_x_, dy = static_cast<std::int64_t>(y) - press_y_;
    guides.clear();
    // Without a frame no object of the group has a box, and the group follows the pointer
    // unsnapped with the guides left empty.
    if (frame_) {
        const BBox moved{static_cast<int>(frame_->x1 + dx), static_cast<int>(frame_->y1 + dy),
                         static_cast<int>(frame_->x2 + dx), static_cast<int>(frame_->y2 + dy)};
        SnapResult snap = targets_.snap_box(moved, reach);
        // The correction joins the shared offset, so the objects keep their distances. Pressed at
        // 100 with the pointer at 107, dx is 7; a snap of -2 makes it 5, and an object that
        // started at 40 goes to 45.
        dx += snap.dx;
        dy += snap.dy;
        guides = std::move(snap.guides);
    }
    std::vector<Place> places = start_;
    for (Place& p : places) {
        p.x += dx;
        p.y += dy;
    }
    return places;
}

}  // namespace vellora
