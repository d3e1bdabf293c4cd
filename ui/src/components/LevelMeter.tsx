// The microphone's level as a bar, readable by screen readers as a meter.
export function LevelMeter(props: { level: number; label: string }) {
  const pct = Math.round(Math.max(0, Math.min(1, props.level)) * 100);
  return (
    <div class="meter" role="meter" aria-label={props.label} aria-valuemin={0} aria-valuemax={100} aria-valuenow={pct}>
      <div class="meter-fill" style={{ width: `${pct}%` }} />
    </div>
  );
}
