#pragma once
// Fixed vocabularies of the generator: the care-item catalogue (roles and settings come from the
// program's own seed) and the word lists that give generated records the shape of real use.
#include <string>
#include <vector>

namespace hwgen {

struct CareItemRow {
    const char* name;
    const char* category;
    const char* freq;
    const char* role;  // 护理员 / 护士 / 康复师 / 社工 / 营养师
    const char* observeFields;
    const char* times;
    const char* shift;
    std::vector<const char*> observations;  // what staff typically write when confirming
};
struct DrugRow {
    const char* drug;
    const char* dose;
    const char* route;
    const char* times;    // "08:00 / 12:00 / 18:00", or "必要时"
    const char* disease;  // the condition it is prescribed for ("" = any)
    int psych;
};
struct SupplyRow {
    const char* name;
    const char* category;
    const char* unit;
    const char* spec;
    int price;  // fen
    int safeQty;
    double perDay;  // units issued per day per 100 residents
    const char* supplier;
};
struct DiseaseRow {
    const char* name;
    double share;  // share of residents who have it
};

const std::vector<CareItemRow>& careItems();
const std::vector<DrugRow>& longTermDrugs();
const std::vector<DrugRow>& shortTermDrugs();
const std::vector<SupplyRow>& supplies();
const std::vector<DiseaseRow>& diseases();

// Care levels in ascending need, with the share of new admissions at each.
extern const char* const kLevels[5];
extern const double kLevelShare[5];
// Items of a plan by level: always, then optional ones with their chance.
struct PlanItems {
    std::vector<const char*> base;
    std::vector<std::pair<const char*, double>> optional;
};
const PlanItems& planItemsFor(int level);

extern const std::vector<const char*> kSurnames;
extern const std::vector<const char*> kGivenFemale;
extern const std::vector<const char*> kGivenMale;
extern const std::vector<const char*> kAllergies;
extern const std::vector<const char*> kRelations;
extern const std::vector<const char*> kAuthScopes;
extern const std::vector<const char*> kBedChangeReasons;
extern const std::vector<const char*> kIdRegions;

struct ActivityKind {
    const char* type;
    std::vector<const char*> names;
    std::vector<const char*> places;
};
const std::vector<ActivityKind>& activityKinds();
extern const std::vector<const char*> kAbsenceReasons;

struct IncidentKind {
    const char* type;
    double share;
    std::vector<const char*> descriptions;
    std::vector<const char*> places;  // "{room}" stands for the resident's room
    std::vector<const char*> causes;
    std::vector<const char*> measures;
};
const std::vector<IncidentKind>& incidentKinds();
extern const std::vector<const char*> kCloseNotes;

struct DietKind {
    const char* name;
    const char* applicable;
    std::vector<const char*> breakfast, lunch, dinner;
};
const std::vector<DietKind>& diets();
extern const std::vector<const char*> kBreakfastMenus;
extern const std::vector<const char*> kLunchMenus;
extern const std::vector<const char*> kDinnerMenus;
extern const std::vector<const char*> kSnackContents;

extern const std::vector<const char*> kVisitNotes;
extern const std::vector<const char*> kFeedback;
extern const std::vector<const char*> kHandoverPending;
extern const std::vector<const char*> kHandoverStock;
extern const std::vector<const char*> kSupplementReasons;
extern const std::vector<const char*> kHandleNotes;
extern const std::vector<const char*> kStopReasons;

}  // namespace hwgen
