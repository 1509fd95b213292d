-- One step of the Ardour test, run by ardour7-lua (headless, Dummy backend).
-- The driver (ardour_test.py) puts a table CFG in front of this file:
--   step      "create" | "set" | "auto" | "reload" | "link" | "preset"
--   dir, name the session folder and snapshot name
--   ptype     "LV2" | "VST3";  plugin: the LV2 URI or the VST3 name
--   block     engine block size;  record_samples: length of the recorded input
--   export    { name =, folder =, preset =, length = } (samples from 0)
--   sets      { { label =, value = }, ... }   values as Ardour's control takes them
--   auto      { label =, at =, ramp =, before =, after =, look = }
--   preset    the label of the preset to load from Ardour's preset list
--   names     the labels to look for in that list
-- Everything it reports goes to stdout as tab-separated lines starting with
-- "MERROW". The export is always the step's last action, so that an abort of
-- Ardour after it leaves a complete file behind.

local function emit (...)
	local parts = { "MERROW" }
	for _, v in ipairs ({...}) do parts[#parts + 1] = tostring (v) end
	print (table.concat (parts, "\t"))
	io.stdout:flush () -- the driver must see what was done before a crash
end

local function num (v) return string.format ("%.9g", v) end

local backend = AudioEngine:set_backend ("None (Dummy)", "", "")
assert (backend and not backend:isnil (), "no Dummy backend")
backend:set_device_name ("Pink Noise")
backend:set_buffer_size (CFG.block)
if CFG.step == "create" then
	backend:set_driver ("10x Speed") -- only the recording runs in real time
end

local s
if CFG.step == "create" then
	s = create_session (CFG.dir, CFG.name, 48000)
else
	s = load_session (CFG.dir, CFG.name)
end
assert (s, "no session")
emit ("engine", s:nominal_sample_rate (), s:get_block_size ())

local ptype = CFG.ptype == "LV2" and ARDOUR.PluginType.LV2 or ARDOUR.PluginType.VST3
local track

if CFG.step == "create" then
	track = s:new_audio_track (2, 2, nil, 1, "Merrow", ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal, true):front ()
	-- Record the Dummy backend's pink noise: the recording is the input from now on.
	track:rec_enable_control ():set_value (1, PBD.GroupControlDisposition.NoGroup)
	ARDOUR.LuaAPI.usleep (100000)
	s:goto_start ()
	s:maybe_enable_record ()
	s:request_roll (ARDOUR.TransportRequestSource.TRS_UI)
	-- At 10x speed, as fast as the machine lets the backend run.
	local waited = 0
	while s:transport_sample () < CFG.record_samples and waited < 600 do
		ARDOUR.LuaAPI.usleep (50000)
		waited = waited + 1
	end
	s:request_stop (false, false, ARDOUR.TransportRequestSource.TRS_UI)
	ARDOUR.LuaAPI.usleep (300000)
	track:rec_enable_control ():set_value (0, PBD.GroupControlDisposition.NoGroup)
	s:goto_start ()
	for r in track:playlist ():region_list ():iter () do
		emit ("region", r:position ():samples (), r:length ():samples ())
	end

	local p = ARDOUR.LuaAPI.new_plugin (s, CFG.plugin, ptype, "")
	assert (not p:isnil (), "Ardour cannot load the plug-in")
	assert (track:add_processor_by_index (p, 0, nil, true) == 0, "cannot add the plug-in")
else
	track = s:route_by_name ("Merrow"):to_track ()
	assert (not track:isnil (), "no track in the session")
end

local proc = track:nth_plugin (0)
assert (not proc:isnil (), "no plug-in on the track")
local insert = proc:to_insert ()
emit ("plugin", insert:plugin (0):name (), insert:type () == ptype and CFG.ptype or "other")

-- Let the plug-in run a few cycles, as a user would see it.
ARDOUR.LuaAPI.usleep (500000)

local function controls ()
	local found = {}
	local a = proc:to_automatable ()
	for param in a:all_automatable_params ():iter () do
		local ac = a:automation_control (param, false)
		if not ac:isnil () then
			found[#found + 1] = { param = param, ac = ac, desc = ac:desc () }
		end
	end
	return found
end

local function find (label)
	for _, c in ipairs (controls ()) do
		if c.desc.label == label then return c end
	end
	error ("no control labelled " .. label)
end

local function report ()
	for _, c in ipairs (controls ()) do
		local d = c.desc
		local kind = c.param:type () == ARDOUR.AutomationType.PluginAutomation and "port" or "property"
		emit ("control", d.label, kind, num (c.ac:get_value ()), num (d.normal), num (d.lower), num (d.upper),
		      d.toggled and 1 or 0, d.integer_step and 1 or 0, d.enumeration and 1 or 0, d.rangesteps)
	end
	emit ("latency", insert:signal_latency (), track:signal_latency ())
end

local function export (e)
	local x = s:simple_export ()
	assert (x:set_preset (e.preset), "export preset missing")
	x:set_folder (e.folder)
	x:set_name (e.name)
	x:set_range (0, e.length)
	emit ("export-start", e.name)
	local ok = x:run_export ()
	emit ("export-done", e.name, ok and 1 or 0)
end

if CFG.step == "create" then
	report ()
	assert (s:save_state ("") == 0, "save failed")
	-- The input as the plug-in receives it: the same track with the plug-in inactive.
	insert:deactivate ()
	ARDOUR.LuaAPI.usleep (200000)
	export (CFG.export)
elseif CFG.step == "set" or CFG.step == "link" then
	for _, v in ipairs (CFG.sets) do
		find (v.label).ac:set_value (v.value, PBD.GroupControlDisposition.NoGroup)
	end
	ARDOUR.LuaAPI.usleep (500000)
	report ()
	if CFG.step == "set" then
		assert (s:save_state ("") == 0, "save failed")
	end
	export (CFG.export)
elseif CFG.step == "auto" then
	local c = find (CFG.auto.label)
	local al = c.ac:alist ()
	-- Flat, then a short ramp up to the switch. (Points closer than a few
	-- samples are merged by Ardour, and a list's first point is its value
	-- before it only once the list has a point at zero.)
	al:add (Temporal.timepos_t (0), CFG.auto.before, false, false)
	al:add (Temporal.timepos_t (CFG.auto.at - CFG.auto.ramp), CFG.auto.before, false, false)
	al:add (Temporal.timepos_t (CFG.auto.at), CFG.auto.after, false, false)
	for e in al:events ():iter () do emit ("point", e.when:samples (), num (e.value)) end
	c.ac:set_automation_state (ARDOUR.AutoState.Play)
	-- The control follows the lane: where the transport stands after the switch.
	s:request_locate (CFG.auto.look, false, ARDOUR.LocateTransportDisposition.MustStop, ARDOUR.TransportRequestSource.TRS_UI)
	ARDOUR.LuaAPI.usleep (500000)
	emit ("auto-control", c.desc.label, num (c.ac:get_value ()))
	s:request_locate (0, false, ARDOUR.LocateTransportDisposition.MustStop, ARDOUR.TransportRequestSource.TRS_UI)
	ARDOUR.LuaAPI.usleep (200000)
	export (CFG.export)
elseif CFG.step == "preset" then
	-- Which of the names Ardour's preset menu lists (the menu shows the
	-- plug-in instance's presets, which preset_by_label searches), then the
	-- chosen preset loaded as the menu loads it; the sets go on top of it.
	local plugin = insert:plugin (0)
	for _, name in ipairs (CFG.names) do
		local listed = plugin:preset_by_label (name)
		if listed then emit ("preset-listed", listed.label, listed.uri) end
	end
	local record = plugin:preset_by_label (CFG.preset)
	assert (record, "Ardour has no preset " .. CFG.preset)
	emit ("preset-load", CFG.preset, plugin:load_preset (record) and 1 or 0)
	ARDOUR.LuaAPI.usleep (500000)
	report ()
	for _, v in ipairs (CFG.sets) do
		find (v.label).ac:set_value (v.value, PBD.GroupControlDisposition.NoGroup)
	end
	ARDOUR.LuaAPI.usleep (500000)
	export (CFG.export)
elseif CFG.step == "reload" then
	report ()
	export (CFG.export)
end
emit ("step-done", CFG.step)
