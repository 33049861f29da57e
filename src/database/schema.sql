-- 桐荫里 Hearthwell: database schema
-- Money is stored as whole fen (1 yuan = 100 fen) in INTEGER columns.
-- Times are local-time text "YYYY-MM-DD HH:MM:SS", dates "YYYY-MM-DD", months "YYYY-MM".
-- Every statement can run again on an existing database without effect: nothing is altered or dropped.

PRAGMA foreign_keys = ON;

CREATE TABLE IF NOT EXISTS schema_version (
    version INTEGER NOT NULL
);
INSERT INTO schema_version (version) SELECT 1 WHERE NOT EXISTS (SELECT 1 FROM schema_version);

-- ============================================================
-- System: accounts, roles, settings, operation log, backups
-- ============================================================

CREATE TABLE IF NOT EXISTS sys_user (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    username TEXT NOT NULL UNIQUE,
    password_hash TEXT NOT NULL,
    name TEXT NOT NULL DEFAULT '',
    role TEXT NOT NULL,                          -- sys_role.code
    floor TEXT DEFAULT '',                       -- caregiver scope: room.floor
    elder_id INTEGER DEFAULT 0,                  -- family account: bound resident, 0 = none
    status TEXT NOT NULL DEFAULT '启用',         -- 启用 / 停用
    last_login_at TEXT,
    created_at TEXT NOT NULL DEFAULT (datetime('now','localtime')),
    updated_at TEXT NOT NULL DEFAULT (datetime('now','localtime'))
);
CREATE INDEX IF NOT EXISTS idx_sys_user_role ON sys_user(role);

CREATE TABLE IF NOT EXISTS sys_role (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    code TEXT NOT NULL UNIQUE,
    name TEXT NOT NULL,
    permissions TEXT NOT NULL DEFAULT ''         -- comma-separated areas, or * for all
);

CREATE TABLE IF NOT EXISTS sys_config (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    group_name TEXT NOT NULL DEFAULT 'basic',    -- basic / care / fee
    key TEXT NOT NULL UNIQUE,
    value TEXT NOT NULL DEFAULT '',
    label TEXT NOT NULL DEFAULT ''
);

CREATE TABLE IF NOT EXISTS sys_log (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    created_at TEXT NOT NULL DEFAULT (datetime('now','localtime')),
    username TEXT NOT NULL DEFAULT '',
    module TEXT NOT NULL DEFAULT '',
    action TEXT NOT NULL DEFAULT '',
    target TEXT NOT NULL DEFAULT '',
    before_value TEXT DEFAULT '',
    after_value TEXT DEFAULT '',
    ip TEXT DEFAULT ''
);
CREATE INDEX IF NOT EXISTS idx_sys_log_time ON sys_log(created_at);
CREATE INDEX IF NOT EXISTS idx_sys_log_module ON sys_log(module);

CREATE TABLE IF NOT EXISTS backup_index (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    file_path TEXT NOT NULL,
    size INTEGER NOT NULL DEFAULT 0,
    sha256 TEXT NOT NULL DEFAULT '',
    created_at TEXT NOT NULL DEFAULT (datetime('now','localtime'))
);

-- ============================================================
-- Rooms, beds and residents
-- ============================================================

CREATE TABLE IF NOT EXISTS room (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    room_no TEXT NOT NULL UNIQUE,
    building TEXT NOT NULL DEFAULT '',
    floor TEXT NOT NULL DEFAULT '',
    room_type TEXT NOT NULL DEFAULT '2 人间',    -- 2 人间 / 3 人间 / 4 人间 …
    monthly_fee INTEGER NOT NULL DEFAULT 0,      -- 分
    status TEXT NOT NULL DEFAULT '正常',
    note TEXT DEFAULT '',
    created_at TEXT NOT NULL DEFAULT (datetime('now','localtime')),
    updated_at TEXT NOT NULL DEFAULT (datetime('now','localtime'))
);

CREATE TABLE IF NOT EXISTS bed (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    room_id INTEGER NOT NULL REFERENCES room(id),
    bed_no TEXT NOT NULL,
    status TEXT NOT NULL DEFAULT '空置',         -- 在住 / 空置 / 预留 / 维修 / 隔离
    elder_id INTEGER DEFAULT 0,                  -- 0 = none
    assign_date TEXT,
    note TEXT DEFAULT '',
    created_at TEXT NOT NULL DEFAULT (datetime('now','localtime')),
    updated_at TEXT NOT NULL DEFAULT (datetime('now','localtime'))
);
CREATE UNIQUE INDEX IF NOT EXISTS uk_bed_room_no ON bed(room_id, bed_no);
CREATE INDEX IF NOT EXISTS idx_bed_status ON bed(status);
CREATE INDEX IF NOT EXISTS idx_bed_elder ON bed(elder_id);

CREATE TABLE IF NOT EXISTS elder (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    elder_no TEXT NOT NULL UNIQUE,               -- LR-0001 …
    name TEXT NOT NULL,
    gender TEXT NOT NULL DEFAULT '男',           -- 男 / 女
    birth_date TEXT NOT NULL DEFAULT '',
    id_card TEXT NOT NULL DEFAULT '',
    room_id INTEGER DEFAULT 0,
    bed_id INTEGER DEFAULT 0,
    care_level TEXT NOT NULL DEFAULT '自理',     -- 自理 / 介助 / 介护一级 / 介护二级 / 专护
    status TEXT NOT NULL DEFAULT '在住',         -- 在住 / 请假 / 住院 / 退住 / 转介
    admit_date TEXT DEFAULT '',
    contract_end TEXT DEFAULT '',
    deposit INTEGER NOT NULL DEFAULT 0,          -- 分
    diseases TEXT DEFAULT '',
    allergy TEXT DEFAULT '',
    diet_type TEXT DEFAULT '普通餐',
    diet_taboo TEXT DEFAULT '',
    note TEXT DEFAULT '',
    is_deleted INTEGER NOT NULL DEFAULT 0,       -- 1 = removed
    created_at TEXT NOT NULL DEFAULT (datetime('now','localtime')),
    updated_at TEXT NOT NULL DEFAULT (datetime('now','localtime'))
);
CREATE INDEX IF NOT EXISTS idx_elder_status ON elder(status);
CREATE INDEX IF NOT EXISTS idx_elder_care_level ON elder(care_level);
CREATE INDEX IF NOT EXISTS idx_elder_room ON elder(room_id);

CREATE TABLE IF NOT EXISTS elder_contact (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    elder_id INTEGER NOT NULL REFERENCES elder(id),
    name TEXT NOT NULL,
    relation TEXT NOT NULL DEFAULT '',
    phone TEXT NOT NULL DEFAULT '',
    auth_scope TEXT DEFAULT '',
    is_primary INTEGER NOT NULL DEFAULT 0,       -- 1 = primary guardian
    created_at TEXT NOT NULL DEFAULT (datetime('now','localtime'))
);
CREATE INDEX IF NOT EXISTS idx_contact_elder ON elder_contact(elder_id);

CREATE TABLE IF NOT EXISTS elder_attach (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    elder_id INTEGER NOT NULL REFERENCES elder(id),
    type TEXT NOT NULL,
    file_path TEXT NOT NULL,
    sign_date TEXT DEFAULT '',
    created_at TEXT NOT NULL DEFAULT (datetime('now','localtime'))
);

CREATE TABLE IF NOT EXISTS bed_change (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    elder_id INTEGER NOT NULL,
    from_bed TEXT DEFAULT '',
    to_bed TEXT DEFAULT '',
    reason TEXT DEFAULT '',
    operator TEXT DEFAULT '',
    change_at TEXT NOT NULL DEFAULT (datetime('now','localtime'))
);

-- ============================================================
-- Assessments and care
-- ============================================================

CREATE TABLE IF NOT EXISTS assess (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    elder_id INTEGER NOT NULL REFERENCES elder(id),
    adl_score INTEGER DEFAULT 0,
    barthel INTEGER DEFAULT 0,
    fall_risk TEXT DEFAULT '',                   -- 低 / 中 / 高
    braden INTEGER DEFAULT 0,
    swallow TEXT DEFAULT '',                     -- 正常 / 轻度障碍 / 重度障碍
    mmse INTEGER DEFAULT 0,
    level TEXT NOT NULL DEFAULT '自理',          -- same values as elder.care_level
    assessed_at TEXT NOT NULL DEFAULT (datetime('now','localtime')),
    assessor TEXT DEFAULT '',
    note TEXT DEFAULT '',
    created_at TEXT NOT NULL DEFAULT (datetime('now','localtime'))
);
CREATE INDEX IF NOT EXISTS idx_assess_elder ON assess(elder_id, assessed_at);

CREATE TABLE IF NOT EXISTS care_item (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    item_name TEXT NOT NULL UNIQUE,
    category TEXT DEFAULT '基础护理',            -- 基础护理 / 专项护理 / 康复护理 / 安全护理
    std_freq TEXT DEFAULT '',
    role_required TEXT DEFAULT '护理员',
    observe_fields TEXT DEFAULT '',
    need_photo INTEGER NOT NULL DEFAULT 0,
    times TEXT DEFAULT '',                       -- HH:MM separated by commas
    shift TEXT DEFAULT '早班'
);

CREATE TABLE IF NOT EXISTS care_plan (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    plan_no TEXT NOT NULL UNIQUE,
    elder_id INTEGER NOT NULL REFERENCES elder(id),
    level TEXT NOT NULL DEFAULT '自理',
    items TEXT NOT NULL DEFAULT '',
    effective_from TEXT NOT NULL DEFAULT '',
    maker TEXT DEFAULT '',
    status TEXT NOT NULL DEFAULT '执行中',       -- 执行中 / 待复评 / 已归档
    next_review TEXT DEFAULT '',
    version INTEGER NOT NULL DEFAULT 1,
    note TEXT DEFAULT '',
    created_at TEXT NOT NULL DEFAULT (datetime('now','localtime')),
    updated_at TEXT NOT NULL DEFAULT (datetime('now','localtime'))
);
CREATE INDEX IF NOT EXISTS idx_plan_elder ON care_plan(elder_id);
CREATE INDEX IF NOT EXISTS idx_plan_status ON care_plan(status);

CREATE TABLE IF NOT EXISTS care_task (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    task_no TEXT NOT NULL UNIQUE,
    elder_id INTEGER NOT NULL,
    plan_id INTEGER DEFAULT 0,
    item_name TEXT NOT NULL,
    shift TEXT NOT NULL DEFAULT '早班',          -- 早班 / 中班 / 夜班
    plan_time TEXT NOT NULL,
    task_date TEXT NOT NULL,
    status TEXT NOT NULL DEFAULT '待执行',       -- 待执行 / 已完成 / 超时 / 漏项 / 已补录
    exec_at TEXT,
    operator TEXT DEFAULT '',
    observe TEXT DEFAULT '',
    remark TEXT DEFAULT '',
    is_supplement INTEGER NOT NULL DEFAULT 0,    -- 1 = entered afterwards
    supplement_reason TEXT DEFAULT '',
    created_at TEXT NOT NULL DEFAULT (datetime('now','localtime')),
    updated_at TEXT NOT NULL DEFAULT (datetime('now','localtime'))
);
CREATE INDEX IF NOT EXISTS idx_task_date ON care_task(task_date);
CREATE INDEX IF NOT EXISTS idx_task_elder_date ON care_task(elder_id, task_date);
CREATE INDEX IF NOT EXISTS idx_task_status ON care_task(status);

CREATE TABLE IF NOT EXISTS shift_handover (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    shift TEXT NOT NULL,
    floor TEXT DEFAULT '',
    handover_at TEXT NOT NULL DEFAULT (datetime('now','localtime')),
    key_elders TEXT DEFAULT '',
    pending TEXT DEFAULT '',
    stock_note TEXT DEFAULT '',
    operator TEXT DEFAULT '',
    created_at TEXT NOT NULL DEFAULT (datetime('now','localtime'))
);

-- ============================================================
-- Doctor's orders and dispensing
-- ============================================================

CREATE TABLE IF NOT EXISTS doctor_order (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    order_no TEXT NOT NULL UNIQUE,
    elder_id INTEGER NOT NULL,
    drug TEXT NOT NULL,
    dose TEXT DEFAULT '',
    route TEXT DEFAULT '口服',                   -- 口服 / 鼻饲 / 吸入 …
    time_points TEXT DEFAULT '',
    order_type TEXT NOT NULL DEFAULT '长期',     -- 长期 / 临时
    start_date TEXT DEFAULT '',
    end_date TEXT DEFAULT '',
    status TEXT NOT NULL DEFAULT '待审核',       -- 待审核 / 已审核 / 已停嘱
    doctor TEXT DEFAULT '',
    nurse TEXT DEFAULT '',
    co_signer TEXT DEFAULT '',
    is_psych INTEGER NOT NULL DEFAULT 0,         -- 1 = psychotropic
    note TEXT DEFAULT '',
    created_at TEXT NOT NULL DEFAULT (datetime('now','localtime')),
    updated_at TEXT NOT NULL DEFAULT (datetime('now','localtime'))
);
CREATE INDEX IF NOT EXISTS idx_order_elder ON doctor_order(elder_id);
CREATE INDEX IF NOT EXISTS idx_order_status ON doctor_order(status);

CREATE TABLE IF NOT EXISTS drug_dispense (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    dispense_no TEXT NOT NULL UNIQUE,
    order_id INTEGER NOT NULL,
    elder_id INTEGER NOT NULL,
    dispense_date TEXT NOT NULL,
    qty INTEGER NOT NULL DEFAULT 1,
    checker1 TEXT DEFAULT '',
    checker2 TEXT DEFAULT '',
    status TEXT NOT NULL DEFAULT '待核对',       -- 待核对 / 已核对 / 已发药
    administered_at TEXT,
    administrator TEXT DEFAULT '',
    note TEXT DEFAULT '',
    created_at TEXT NOT NULL DEFAULT (datetime('now','localtime'))
);
CREATE INDEX IF NOT EXISTS idx_dispense_date ON drug_dispense(dispense_date);
CREATE INDEX IF NOT EXISTS idx_dispense_status ON drug_dispense(status);

-- ============================================================
-- Vital signs
-- ============================================================

CREATE TABLE IF NOT EXISTS vital (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    record_no TEXT NOT NULL UNIQUE,
    elder_id INTEGER NOT NULL,
    bp_sys INTEGER DEFAULT 0,                    -- mmHg
    bp_dia INTEGER DEFAULT 0,                    -- mmHg
    heart_rate INTEGER DEFAULT 0,
    temp REAL DEFAULT 0,                         -- °C
    spo2 INTEGER DEFAULT 0,                      -- %
    glucose REAL DEFAULT 0,                      -- mmol/L
    weight REAL DEFAULT 0,                       -- kg
    measured_at TEXT NOT NULL DEFAULT (datetime('now','localtime')),
    is_abnormal INTEGER NOT NULL DEFAULT 0,
    abnormal_note TEXT DEFAULT '',
    handled INTEGER NOT NULL DEFAULT 0,
    handle_note TEXT DEFAULT '',
    handled_at TEXT,
    operator TEXT DEFAULT '',
    created_at TEXT NOT NULL DEFAULT (datetime('now','localtime'))
);
CREATE INDEX IF NOT EXISTS idx_vital_elder_time ON vital(elder_id, measured_at);
CREATE INDEX IF NOT EXISTS idx_vital_abnormal ON vital(is_abnormal, handled);

-- ============================================================
-- Meals
-- ============================================================

CREATE TABLE IF NOT EXISTS meal_plan (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    plan_date TEXT NOT NULL,
    meal_type TEXT NOT NULL,                     -- 早餐 / 午餐 / 晚餐 / 加餐
    menu TEXT NOT NULL DEFAULT '',
    note TEXT DEFAULT '',
    created_at TEXT NOT NULL DEFAULT (datetime('now','localtime'))
);

CREATE TABLE IF NOT EXISTS meal_order (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    order_no TEXT NOT NULL UNIQUE,
    order_date TEXT NOT NULL,
    meal_type TEXT NOT NULL,                     -- 早餐 / 午餐 / 晚餐 / 加餐
    meal_name TEXT NOT NULL,
    applicable TEXT DEFAULT '',
    qty INTEGER NOT NULL DEFAULT 0,
    content TEXT DEFAULT '',
    serve_time TEXT DEFAULT '',
    status TEXT NOT NULL DEFAULT '待配送',       -- 待配送 / 已配送 / 已执行
    note TEXT DEFAULT '',
    created_at TEXT NOT NULL DEFAULT (datetime('now','localtime'))
);
CREATE INDEX IF NOT EXISTS idx_meal_order_date ON meal_order(order_date);

CREATE TABLE IF NOT EXISTS meal_sample (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    sample_date TEXT NOT NULL,
    meal_type TEXT NOT NULL,
    sample_by TEXT DEFAULT '',
    batch_no TEXT DEFAULT '',
    keep_until TEXT DEFAULT '',
    note TEXT DEFAULT '',
    created_at TEXT NOT NULL DEFAULT (datetime('now','localtime'))
);

-- ============================================================
-- Activities
-- ============================================================

CREATE TABLE IF NOT EXISTS activity (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    activity_no TEXT NOT NULL UNIQUE,
    name TEXT NOT NULL,
    type TEXT NOT NULL DEFAULT '文娱活动',       -- 文娱活动 / 康复训练 / 认知干预 / 节日活动 …
    place TEXT DEFAULT '',
    start_at TEXT NOT NULL,
    organizer TEXT DEFAULT '',
    expected INTEGER NOT NULL DEFAULT 0,
    actual INTEGER NOT NULL DEFAULT 0,
    elders TEXT DEFAULT '',
    status TEXT NOT NULL DEFAULT '待开始',       -- 待开始 / 进行中 / 已完成
    note TEXT DEFAULT '',
    created_at TEXT NOT NULL DEFAULT (datetime('now','localtime'))
);
CREATE INDEX IF NOT EXISTS idx_activity_time ON activity(start_at);

CREATE TABLE IF NOT EXISTS activity_join (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    activity_id INTEGER NOT NULL REFERENCES activity(id),
    elder_id INTEGER NOT NULL,
    attended INTEGER NOT NULL DEFAULT 1,         -- 1 = attended, 0 = absent
    absence_reason TEXT DEFAULT '',
    note TEXT DEFAULT '',
    created_at TEXT NOT NULL DEFAULT (datetime('now','localtime'))
);

-- ============================================================
-- Family visits and satisfaction
-- ============================================================

CREATE TABLE IF NOT EXISTS visit (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    record_no TEXT NOT NULL UNIQUE,              -- JJ-0001 …
    elder_id INTEGER NOT NULL,
    visitor TEXT NOT NULL,
    relation TEXT DEFAULT '',
    phone TEXT DEFAULT '',
    type TEXT NOT NULL DEFAULT '探视',           -- 探视 / 视频通话 / 外出 / 事件告知 / 月报推送 …
    in_at TEXT DEFAULT '',
    out_at TEXT DEFAULT '',
    status TEXT NOT NULL DEFAULT '已登记',       -- 已登记 / 已离院 / 待进行 / 已告知 …
    operator TEXT DEFAULT '',
    note TEXT DEFAULT '',
    created_at TEXT NOT NULL DEFAULT (datetime('now','localtime'))
);
CREATE INDEX IF NOT EXISTS idx_visit_elder ON visit(elder_id);

CREATE TABLE IF NOT EXISTS satisfaction (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    elder_id INTEGER NOT NULL,
    quarter TEXT NOT NULL,                       -- e.g. 2026Q4
    score INTEGER NOT NULL DEFAULT 0,            -- 0 to 100
    feedback TEXT DEFAULT '',
    visitor TEXT DEFAULT '',
    visit_date TEXT DEFAULT '',
    created_at TEXT NOT NULL DEFAULT (datetime('now','localtime'))
);

-- ============================================================
-- Safety incidents
-- ============================================================

CREATE TABLE IF NOT EXISTS incident (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    incident_no TEXT NOT NULL UNIQUE,
    type TEXT NOT NULL,                          -- 跌倒 / 压疮 / 误吸 / 走失 / 烫伤 / 其他 …
    level TEXT NOT NULL DEFAULT 'Ⅲ级',          -- Ⅰ级 (highest) / Ⅱ级 / Ⅲ级 / Ⅳ级
    elder_id INTEGER DEFAULT 0,                  -- 0 = none
    occur_at TEXT NOT NULL,
    place TEXT DEFAULT '',
    description TEXT DEFAULT '',
    status TEXT NOT NULL DEFAULT '待处理',       -- 待处理 / 整改中 / 已处置 / 已闭环
    reporter TEXT DEFAULT '',
    handler TEXT DEFAULT '',
    notified_at TEXT DEFAULT '',                 -- '' = family not yet notified
    notice_receiver TEXT DEFAULT '',
    closed_at TEXT,
    created_at TEXT NOT NULL DEFAULT (datetime('now','localtime')),
    updated_at TEXT NOT NULL DEFAULT (datetime('now','localtime'))
);
CREATE INDEX IF NOT EXISTS idx_incident_level_status ON incident(level, status);
CREATE INDEX IF NOT EXISTS idx_incident_elder ON incident(elder_id);

CREATE TABLE IF NOT EXISTS incident_action (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    incident_id INTEGER NOT NULL REFERENCES incident(id),
    cause TEXT DEFAULT '',
    measure TEXT DEFAULT '',
    owner TEXT DEFAULT '',
    deadline TEXT DEFAULT '',
    verify_at TEXT,
    verifier TEXT DEFAULT '',
    created_at TEXT NOT NULL DEFAULT (datetime('now','localtime'))
);

-- ============================================================
-- Staff and schedules
-- ============================================================

CREATE TABLE IF NOT EXISTS staff (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    staff_no TEXT NOT NULL UNIQUE,
    name TEXT NOT NULL,
    post TEXT NOT NULL,                          -- 护士 / 护理员 / 医生 / 康复师 …
    floor TEXT DEFAULT '',
    shift TEXT DEFAULT '',
    licence_type TEXT DEFAULT '',
    licence_expire TEXT DEFAULT '',
    attendance_days INTEGER NOT NULL DEFAULT 0,
    phone TEXT DEFAULT '',
    status TEXT NOT NULL DEFAULT '在岗',         -- 在岗 / 离岗 / 停用
    created_at TEXT NOT NULL DEFAULT (datetime('now','localtime'))
);
CREATE INDEX IF NOT EXISTS idx_staff_status ON staff(status);

CREATE TABLE IF NOT EXISTS shift_schedule (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    staff_id INTEGER NOT NULL REFERENCES staff(id),
    work_date TEXT NOT NULL,
    shift TEXT NOT NULL,
    floor TEXT DEFAULT '',
    is_leader INTEGER NOT NULL DEFAULT 0,        -- 1 = shift leader
    created_at TEXT NOT NULL DEFAULT (datetime('now','localtime'))
);
CREATE INDEX IF NOT EXISTS idx_schedule_date ON shift_schedule(work_date);

CREATE TABLE IF NOT EXISTS attendance (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    staff_id INTEGER NOT NULL,
    work_date TEXT NOT NULL,
    on_at TEXT DEFAULT '',
    off_at TEXT DEFAULT '',
    hours REAL DEFAULT 0,
    overtime REAL DEFAULT 0
);

-- ============================================================
-- Bills, payments and deposits (all amounts in fen)
-- ============================================================

CREATE TABLE IF NOT EXISTS bill (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    bill_no TEXT NOT NULL UNIQUE,
    elder_id INTEGER NOT NULL,
    period TEXT NOT NULL,                        -- YYYY-MM
    bed_fee INTEGER NOT NULL DEFAULT 0,          -- 分
    care_fee INTEGER NOT NULL DEFAULT 0,         -- 分
    meal_fee INTEGER NOT NULL DEFAULT 0,         -- 分
    medical_fee INTEGER NOT NULL DEFAULT 0,      -- 分
    other_fee INTEGER NOT NULL DEFAULT 0,        -- 分, negative for a refund
    total INTEGER NOT NULL DEFAULT 0,            -- 分, 0 or less = refund or settlement
    paid_amount INTEGER NOT NULL DEFAULT 0,      -- 分
    status TEXT NOT NULL DEFAULT '待收',         -- 待收 / 部分收 / 已收 / 欠费 / 已退
    note TEXT DEFAULT '',
    created_at TEXT NOT NULL DEFAULT (datetime('now','localtime')),
    updated_at TEXT NOT NULL DEFAULT (datetime('now','localtime'))
);
CREATE INDEX IF NOT EXISTS idx_bill_period ON bill(period);
CREATE INDEX IF NOT EXISTS idx_bill_elder ON bill(elder_id);
CREATE INDEX IF NOT EXISTS idx_bill_status ON bill(status);

CREATE TABLE IF NOT EXISTS payment (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    bill_id INTEGER NOT NULL REFERENCES bill(id),
    amount INTEGER NOT NULL DEFAULT 0,           -- 分
    paid_at TEXT NOT NULL DEFAULT (datetime('now','localtime')),
    method TEXT DEFAULT '现金',                  -- 现金 / 微信 / 支付宝 / 银行转账
    voucher_no TEXT DEFAULT '',
    operator TEXT DEFAULT '',
    created_at TEXT NOT NULL DEFAULT (datetime('now','localtime'))
);

CREATE TABLE IF NOT EXISTS deposit (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    elder_id INTEGER NOT NULL UNIQUE,
    amount_in INTEGER NOT NULL DEFAULT 0,        -- 分
    amount_out INTEGER NOT NULL DEFAULT 0,       -- 分
    balance INTEGER NOT NULL DEFAULT 0,          -- 分
    refund_at TEXT,
    note TEXT DEFAULT '',
    updated_at TEXT NOT NULL DEFAULT (datetime('now','localtime'))
);

-- ============================================================
-- Supplies and stock movements
-- ============================================================

CREATE TABLE IF NOT EXISTS supply (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    code TEXT NOT NULL UNIQUE,
    name TEXT NOT NULL,
    category TEXT NOT NULL DEFAULT '护理耗材',   -- 护理耗材 / 医疗耗材 / 食材 / 办公用品 / 清洁用品 / 医疗器械 / 其他 …
    unit TEXT DEFAULT '',
    spec TEXT DEFAULT '',
    qty INTEGER NOT NULL DEFAULT 0,
    safe_qty INTEGER NOT NULL DEFAULT 0,
    price INTEGER NOT NULL DEFAULT 0,            -- 分
    supplier TEXT DEFAULT '',
    status TEXT NOT NULL DEFAULT '正常',         -- 正常 / 低于安全库存
    created_at TEXT NOT NULL DEFAULT (datetime('now','localtime')),
    updated_at TEXT NOT NULL DEFAULT (datetime('now','localtime'))
);

CREATE TABLE IF NOT EXISTS supply_flow (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    supply_id INTEGER NOT NULL REFERENCES supply(id),
    type TEXT NOT NULL,                          -- 入库 / 出库 / 报损
    qty INTEGER NOT NULL DEFAULT 0,              -- positive
    batch_no TEXT DEFAULT '',
    expire_date TEXT DEFAULT '',
    operator TEXT DEFAULT '',
    note TEXT DEFAULT '',
    created_at TEXT NOT NULL DEFAULT (datetime('now','localtime'))
);
CREATE INDEX IF NOT EXISTS idx_flow_supply ON supply_flow(supply_id, created_at);

-- Newest-first exports walk these in order instead of sorting the whole table per batch.
CREATE INDEX IF NOT EXISTS idx_vital_measured ON vital(measured_at);
CREATE INDEX IF NOT EXISTS idx_incident_occur ON incident(occur_at);

-- The bed list and the room list walk rooms in (floor, room_no) order and each room's beds by label;
-- room_no is unique, so the pair is too. The bed-move history reads the latest moves first.
CREATE UNIQUE INDEX IF NOT EXISTS uk_room_floor_no ON room(floor, room_no);
CREATE INDEX IF NOT EXISTS idx_bed_change_time ON bed_change(change_at);

-- The abnormal-readings report groups abnormal readings by resident: answered from the index alone.
CREATE INDEX IF NOT EXISTS idx_vital_abnormal_elder ON vital(is_abnormal, elder_id, handled, measured_at);
-- The report itself reads one row per resident: each resident's abnormal readings counted as readings
-- come, are handled or go, so it costs the same in the fifth year as in the first. A change to a
-- counted reading recounts that resident's readings along the index above.
CREATE TABLE IF NOT EXISTS vital_alert_tally (
    elder_id INTEGER NOT NULL PRIMARY KEY,
    abnormal INTEGER NOT NULL,
    unhandled INTEGER NOT NULL,
    last_at TEXT
) WITHOUT ROWID;
-- A database from before the tally: count what is there once (the guard as the outer loop).
INSERT INTO vital_alert_tally(elder_id, abnormal, unhandled, last_at)
    SELECT elder_id, COUNT(*), SUM(handled=0), MAX(measured_at)
    FROM (SELECT 1 WHERE NOT EXISTS (SELECT 1 FROM vital_alert_tally)) AS fresh
    CROSS JOIN vital WHERE is_abnormal=1 GROUP BY elder_id;
CREATE TRIGGER IF NOT EXISTS trg_vital_alert_insert AFTER INSERT ON vital WHEN new.is_abnormal=1 BEGIN
    INSERT INTO vital_alert_tally(elder_id, abnormal, unhandled, last_at)
        VALUES (new.elder_id, 1, new.handled=0, new.measured_at) ON CONFLICT(elder_id) DO UPDATE SET
        abnormal = abnormal + 1, unhandled = unhandled + excluded.unhandled,
        last_at = CASE WHEN last_at IS NULL OR excluded.last_at > last_at THEN excluded.last_at ELSE last_at END; END;
CREATE TRIGGER IF NOT EXISTS trg_vital_alert_delete AFTER DELETE ON vital WHEN old.is_abnormal=1 BEGIN
    DELETE FROM vital_alert_tally WHERE elder_id = old.elder_id; INSERT INTO vital_alert_tally
        SELECT elder_id, COUNT(*), SUM(handled=0), MAX(measured_at) FROM vital
        WHERE is_abnormal=1 AND elder_id = old.elder_id GROUP BY elder_id; END;
CREATE TRIGGER IF NOT EXISTS trg_vital_alert_update AFTER UPDATE OF elder_id, measured_at, is_abnormal, handled
    ON vital WHEN old.is_abnormal=1 OR new.is_abnormal=1 BEGIN
    DELETE FROM vital_alert_tally WHERE elder_id IN (old.elder_id, new.elder_id); INSERT INTO vital_alert_tally
        SELECT elder_id, COUNT(*), SUM(handled=0), MAX(measured_at) FROM vital
        WHERE is_abnormal=1 AND elder_id IN (old.elder_id, new.elder_id) GROUP BY elder_id; END;

-- A family account reads the bed-move history of its own resident only.
CREATE INDEX IF NOT EXISTS idx_bed_change_elder ON bed_change(elder_id, change_at);

-- ---- family contacts and activities ----
-- An activity's registrations, counted for every activity of the list, and the duplicate test of a
-- registration.
CREATE INDEX IF NOT EXISTS idx_activity_join_activity ON activity_join(activity_id, elder_id);
-- The visit register newest first, and its day ranges.
CREATE INDEX IF NOT EXISTS idx_visit_in_at ON visit(in_at);
-- The register's figures (how many visits, notices, pending contacts) are read on every page load:
-- counted per type and status as rows come and go, so reading them costs the same in the tenth year
-- as in the first.
CREATE TABLE IF NOT EXISTS visit_tally (
    type TEXT NOT NULL,
    status TEXT NOT NULL,
    n INTEGER NOT NULL DEFAULT 0,
    PRIMARY KEY (type, status)
) WITHOUT ROWID;
-- A database from before the tally: count what is there once (the guard as the outer loop: later
-- starts read no visits).
INSERT INTO visit_tally(type, status, n)
    SELECT type, status, COUNT(*) FROM (SELECT 1 WHERE NOT EXISTS (SELECT 1 FROM visit_tally)) AS fresh
    CROSS JOIN visit GROUP BY type, status;
-- (A line ending in ";" ends a statement of this script, so each trigger body ends on its last line.)
CREATE TRIGGER IF NOT EXISTS trg_visit_tally_insert AFTER INSERT ON visit BEGIN
    INSERT INTO visit_tally(type, status, n) VALUES (new.type, new.status, 1)
        ON CONFLICT(type, status) DO UPDATE SET n = n + 1; END;
CREATE TRIGGER IF NOT EXISTS trg_visit_tally_delete AFTER DELETE ON visit BEGIN
    UPDATE visit_tally SET n = n - 1 WHERE type = old.type AND status = old.status; END;
CREATE TRIGGER IF NOT EXISTS trg_visit_tally_update AFTER UPDATE OF type, status ON visit BEGIN
    UPDATE visit_tally SET n = n - 1 WHERE type = old.type AND status = old.status; INSERT INTO visit_tally
        (type, status, n) VALUES (new.type, new.status, 1) ON CONFLICT(type, status) DO UPDATE SET n = n + 1; END;
-- The newest surveys first.
CREATE INDEX IF NOT EXISTS idx_satisfaction_date ON satisfaction(visit_date, id);

-- ---- meals, staff and supplies ----
CREATE INDEX IF NOT EXISTS idx_meal_plan_date ON meal_plan(plan_date, id);
CREATE INDEX IF NOT EXISTS idx_meal_sample_date ON meal_sample(sample_date, id);
-- The duplicate test of a roster entry.
CREATE INDEX IF NOT EXISTS idx_schedule_staff_day ON shift_schedule(staff_id, work_date, shift);
-- The newest flows, read on every supplies page load.
CREATE INDEX IF NOT EXISTS idx_flow_time ON supply_flow(created_at, id);

-- Orders and vital signs. The order list shows pending orders first, newest first, straight from an
-- index; the order figures are counted from an index; the focus list reads the week's abnormal readings.
CREATE INDEX IF NOT EXISTS idx_order_review_first ON doctor_order(status='待审核', id);
CREATE INDEX IF NOT EXISTS idx_order_state_psych ON doctor_order(status, is_psych);
CREATE INDEX IF NOT EXISTS idx_vital_abnormal_time ON vital(measured_at, elder_id, is_abnormal) WHERE is_abnormal=1;

-- ---- storage: reports over the whole history ----
-- The incident and satisfaction reports group every row of the table by kind or by quarter: read from
-- these indexes alone, already in group order, instead of every row with its texts.
CREATE INDEX IF NOT EXISTS idx_incident_report ON incident(type, level, status, notified_at, occur_at);
CREATE INDEX IF NOT EXISTS idx_satisfaction_quarter ON satisfaction(quarter, score);
-- ============================================================
-- Care plans, care tasks and handovers
-- ============================================================

-- The task list walks one day in planned-time order (id breaks ties) and stops at its page; its
-- count and its filters on shift or status read the same entries without touching the rows.
CREATE INDEX IF NOT EXISTS idx_task_day_time ON care_task(task_date, plan_time, id, status, shift);
-- Only tasks still open (pending or overdue): the status refresh finds what it must move in ranges
-- that are empty when nothing is due. Queries name the same OR, so the planner may use it.
CREATE INDEX IF NOT EXISTS idx_task_open ON care_task(status, task_date, plan_time) WHERE status='待执行' OR status='超时';
-- The plan list shows the plans in force first, newest first within each part, and stops at its page.
CREATE INDEX IF NOT EXISTS idx_plan_order ON care_plan(status = '执行中', id);
-- Plans due for review (the list's figures, the start page's to-do) from the index alone.
CREATE INDEX IF NOT EXISTS idx_plan_review ON care_plan(status, next_review);
-- The handover panel shows the newest notes first.
CREATE INDEX IF NOT EXISTS idx_handover_time ON shift_handover(handover_at);

-- The care-workload report per operator and month: the tasks each operator carried out for each
-- resident, and on which days; and every day's tasks per status (the task list's and the report's
-- figures). Kept by the triggers below in the same transaction as the task rows
-- they count, so they cannot drift from care_task. A task counts while its status is "已完成" or
-- "已补录" and it has an operator; month is the task date's "YYYY-MM". (Never INSERT OR REPLACE into
-- care_task: the rows REPLACE deletes would not pass the delete trigger.)
CREATE TABLE IF NOT EXISTS care_work_elder (
    month TEXT NOT NULL,
    operator TEXT NOT NULL,
    elder_id INTEGER NOT NULL,
    done INTEGER NOT NULL DEFAULT 0,             -- tasks counted
    supplement INTEGER NOT NULL DEFAULT 0,       -- of those, supplementary records
    late INTEGER NOT NULL DEFAULT 0,             -- of those, confirmed late ("超时确认" in the remark)
    PRIMARY KEY (month, operator, elder_id)
) WITHOUT ROWID;
CREATE TABLE IF NOT EXISTS care_work_day (
    month TEXT NOT NULL,
    operator TEXT NOT NULL,
    task_date TEXT NOT NULL,
    tasks INTEGER NOT NULL DEFAULT 0,
    PRIMARY KEY (month, operator, task_date)
) WITHOUT ROWID;
CREATE TABLE IF NOT EXISTS care_task_day (
    task_date TEXT NOT NULL,
    status TEXT NOT NULL,
    is_supplement INTEGER NOT NULL,
    tasks INTEGER NOT NULL DEFAULT 0,
    PRIMARY KEY (task_date, status, is_supplement)
) WITHOUT ROWID;
-- A database whose tasks predate the tables (or a bulk load without the triggers) is counted once. The
-- guard comes first (CROSS JOIN keeps it the outer loop), so later starts do not read the tasks at all.
INSERT INTO care_work_elder (month, operator, elder_id, done, supplement, late)
SELECT substr(task_date, 1, 7), operator, elder_id, COUNT(*), SUM(is_supplement = 1),
       SUM(COALESCE(instr(remark, '超时确认') > 0, 0))
FROM (SELECT 1 WHERE NOT EXISTS (SELECT 1 FROM care_work_elder)) AS fresh CROSS JOIN care_task
WHERE status IN ('已完成', '已补录') AND COALESCE(operator, '') <> ''
GROUP BY 1, 2, 3;
INSERT INTO care_work_day (month, operator, task_date, tasks)
SELECT substr(task_date, 1, 7), operator, task_date, COUNT(*)
FROM (SELECT 1 WHERE NOT EXISTS (SELECT 1 FROM care_work_day)) AS fresh CROSS JOIN care_task
WHERE status IN ('已完成', '已补录') AND COALESCE(operator, '') <> ''
GROUP BY 1, 2, 3;
INSERT INTO care_task_day (task_date, status, is_supplement, tasks)
SELECT task_date, status, is_supplement, COUNT(*)
FROM (SELECT 1 WHERE NOT EXISTS (SELECT 1 FROM care_task_day)) AS fresh CROSS JOIN care_task
GROUP BY 1, 2, 3;
-- Statements inside a trigger end in "; --" so the script splitter keeps the trigger whole.
-- Each summary changes in one place: a row inserted into its change view (+1 or -1 task) is applied
-- by the view's trigger, which drops a summary row once it counts nothing.
CREATE VIEW IF NOT EXISTS care_work_change AS
SELECT '' AS month, '' AS operator, 0 AS elder_id, '' AS task_date, 0 AS supplement, 0 AS late, 0 AS delta
WHERE 0;
CREATE TRIGGER IF NOT EXISTS care_work_apply INSTEAD OF INSERT ON care_work_change
BEGIN
    INSERT INTO care_work_elder (month, operator, elder_id, done, supplement, late)
    VALUES (NEW.month, NEW.operator, NEW.elder_id, NEW.delta, NEW.supplement * NEW.delta, NEW.late * NEW.delta)
    ON CONFLICT (month, operator, elder_id) DO UPDATE SET done = done + excluded.done,
        supplement = supplement + excluded.supplement, late = late + excluded.late; --
    INSERT INTO care_work_day (month, operator, task_date, tasks)
    VALUES (NEW.month, NEW.operator, NEW.task_date, NEW.delta)
    ON CONFLICT (month, operator, task_date) DO UPDATE SET tasks = tasks + excluded.tasks; --
    DELETE FROM care_work_elder WHERE NEW.delta < 0 AND month = NEW.month AND operator = NEW.operator
        AND elder_id = NEW.elder_id AND done <= 0; --
    DELETE FROM care_work_day WHERE NEW.delta < 0 AND month = NEW.month AND operator = NEW.operator
        AND task_date = NEW.task_date AND tasks <= 0; --
END;
CREATE VIEW IF NOT EXISTS care_task_day_change AS
SELECT '' AS task_date, '' AS status, 0 AS is_supplement, 0 AS delta WHERE 0;
CREATE TRIGGER IF NOT EXISTS care_task_day_apply INSTEAD OF INSERT ON care_task_day_change
BEGIN
    INSERT INTO care_task_day (task_date, status, is_supplement, tasks)
    VALUES (NEW.task_date, NEW.status, NEW.is_supplement, NEW.delta)
    ON CONFLICT (task_date, status, is_supplement) DO UPDATE SET tasks = tasks + excluded.tasks; --
    DELETE FROM care_task_day WHERE NEW.delta < 0 AND task_date = NEW.task_date AND status = NEW.status
        AND is_supplement = NEW.is_supplement AND tasks <= 0; --
END;
-- The tasks' own triggers say what changed. A task counts for the workload while it is "已完成" or
-- "已补录" and has an operator.
CREATE TRIGGER IF NOT EXISTS care_task_counted AFTER INSERT ON care_task
BEGIN
    INSERT INTO care_task_day_change VALUES (NEW.task_date, NEW.status, NEW.is_supplement, 1); --
    INSERT INTO care_work_change
    SELECT substr(NEW.task_date, 1, 7), NEW.operator, NEW.elder_id, NEW.task_date, NEW.is_supplement = 1,
           COALESCE(instr(NEW.remark, '超时确认') > 0, 0), 1
    WHERE NEW.status IN ('已完成', '已补录') AND COALESCE(NEW.operator, '') <> ''; --
END;
CREATE TRIGGER IF NOT EXISTS care_task_uncounted AFTER DELETE ON care_task
BEGIN
    INSERT INTO care_task_day_change VALUES (OLD.task_date, OLD.status, OLD.is_supplement, -1); --
    INSERT INTO care_work_change
    SELECT substr(OLD.task_date, 1, 7), OLD.operator, OLD.elder_id, OLD.task_date, OLD.is_supplement = 1,
           COALESCE(instr(OLD.remark, '超时确认') > 0, 0), -1
    WHERE OLD.status IN ('已完成', '已补录') AND COALESCE(OLD.operator, '') <> ''; --
END;
-- An update counts the new state and takes the old one away (the refresh's moves between open
-- states touch only the day's figures).
CREATE TRIGGER IF NOT EXISTS care_task_recounted
AFTER UPDATE OF status, operator, elder_id, task_date, is_supplement, remark ON care_task
BEGIN
    INSERT INTO care_task_day_change
    SELECT NEW.task_date, NEW.status, NEW.is_supplement, 1
    WHERE OLD.status IS NOT NEW.status OR OLD.task_date IS NOT NEW.task_date
       OR OLD.is_supplement IS NOT NEW.is_supplement
    UNION ALL
    SELECT OLD.task_date, OLD.status, OLD.is_supplement, -1
    WHERE OLD.status IS NOT NEW.status OR OLD.task_date IS NOT NEW.task_date
       OR OLD.is_supplement IS NOT NEW.is_supplement; --
    INSERT INTO care_work_change
    SELECT substr(NEW.task_date, 1, 7), NEW.operator, NEW.elder_id, NEW.task_date, NEW.is_supplement = 1,
           COALESCE(instr(NEW.remark, '超时确认') > 0, 0), 1
    WHERE NEW.status IN ('已完成', '已补录') AND COALESCE(NEW.operator, '') <> ''
    UNION ALL
    SELECT substr(OLD.task_date, 1, 7), OLD.operator, OLD.elder_id, OLD.task_date, OLD.is_supplement = 1,
           COALESCE(instr(OLD.remark, '超时确认') > 0, 0), -1
    WHERE OLD.status IN ('已完成', '已补录') AND COALESCE(OLD.operator, '') <> ''; --
END;
-- Billing: the finance page shows the latest payments first, and a family account those of its
-- resident's bills; incidents count their actions per row.
CREATE INDEX IF NOT EXISTS idx_payment_paid ON payment(paid_at);
CREATE INDEX IF NOT EXISTS idx_payment_bill ON payment(bill_id);
CREATE INDEX IF NOT EXISTS idx_incident_action_incident ON incident_action(incident_id);
-- ---- accounts and the operation log ----
-- Operation log. The action filter and the list of actions read idx_sys_log_action (the module ones
-- idx_sys_log_module); a module and an action together read idx_sys_log_module_action, so no filter
-- walks the rows of another. Each index keeps its rows in id order, the order of the list.
CREATE INDEX IF NOT EXISTS idx_sys_log_action ON sys_log(action);
CREATE INDEX IF NOT EXISTS idx_sys_log_module_action ON sys_log(module, action);
-- The first and last log id of every day, kept by the trigger for every writer: a date range becomes
-- an id range, which every index above serves in id order. Filled once from a log older than it.
CREATE TABLE IF NOT EXISTS sys_log_day (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    day TEXT NOT NULL UNIQUE,                    -- the first 10 characters of created_at
    first_id INTEGER NOT NULL,
    last_id INTEGER NOT NULL
);
-- Until the trigger exists: the guard row comes first, so on later starts nothing reads the log.
INSERT OR REPLACE INTO sys_log_day(day, first_id, last_id)
SELECT substr(l.created_at, 1, 10), MIN(l.id), MAX(l.id)
FROM (SELECT 1 WHERE NOT EXISTS (SELECT 1 FROM sqlite_master WHERE type='trigger' AND name='trg_sys_log_day')) AS fresh
CROSS JOIN sys_log l GROUP BY substr(l.created_at, 1, 10);
CREATE TRIGGER IF NOT EXISTS trg_sys_log_day AFTER INSERT ON sys_log BEGIN
    INSERT INTO sys_log_day(day, first_id, last_id) VALUES(substr(NEW.created_at, 1, 10), NEW.id, NEW.id)
    ON CONFLICT(day) DO UPDATE SET first_id=min(first_id, excluded.first_id), last_id=max(last_id, excluded.last_id); END;

-- ---- dashboard ----
-- The start page's care figures (today's tasks, the week's completion) read the per-day task tally
-- care_task_day above. The latest completed care work, newest first: for everyone, and per resident
-- for a family account or a caregiver's floor. Only completed tasks are indexed.
CREATE INDEX IF NOT EXISTS idx_task_done_time ON care_task(exec_at) WHERE status = '已完成';
CREATE INDEX IF NOT EXISTS idx_task_done_elder ON care_task(elder_id, exec_at) WHERE status = '已完成';
